/*
 * Defines the presenter interface's virtual destructor out of line, so implementations can be
 * deleted through the base class.
 */
#include "import/ImportDialogPresenter.h"

namespace vellumark {

ImportDialogPresenter::~ImportDialogPresenter() = default;

} // namespace vellumark
