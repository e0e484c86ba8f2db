/*
 * Keeps one process-wide replacement pointer for the shared presenter and falls back to a static
 * message-box presenter when none is set.
 */
#include "platform/ui/AlertPresenter.h"

#include "platform/lifetime/SharedInstances.h"
#include "platform/ui/MessageBoxAlertPresenter.h"

namespace vellumark::ui {

namespace {
AlertPresenter*& replacement()
{
    static AlertPresenter* presenter = nullptr;
    return presenter;
}
} // namespace

AlertPresenter::~AlertPresenter() = default;

AlertPresenter& AlertPresenter::shared()
{
    static MessageBoxAlertPresenter standard;
    return replacement() ? *replacement() : standard;
}

void AlertPresenter::setShared(AlertPresenter* presenter)
{
    replacement() = presenter;
    // Hands SharedInstances a callback that clears the replacement; each call adds another one.
    SharedInstances::add([] { replacement() = nullptr; });
}

} // namespace vellumark::ui
