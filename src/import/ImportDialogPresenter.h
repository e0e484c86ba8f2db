#pragma once

#include "import/ImportDialog.h"

#include <functional>
#include <optional>

namespace vellumark {

// Shows the import sheet's confirmation dialogs. The view draws them as
// message boxes; tests answer them directly.
class ImportDialogPresenter
{
public:
    // The index of the button chosen, or none when the dialog was closed in
    // any other way.
    using AnswerHandler = std::function<void(std::optional<int> buttonIndex)>;

    virtual ~ImportDialogPresenter();

    // Shows the dialog and calls the handler exactly once when it closes.
    virtual void present(const ImportDialog& dialog, AnswerHandler answer) = 0;
};

} // namespace vellumark
