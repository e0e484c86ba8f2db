#pragma once

#include "app/MainWindow.h"

#include <QTest>

#include <memory>

namespace vellumark::test {

// The main window over the store, shown, without the launch's work and
// splash; downloads go to downloadsFolder, the rest of the hooks as given.
inline std::unique_ptr<MainWindow> showMainWindow(LibraryStore& store, const QString& downloadsFolder,
                                                  MainWindow::Hooks hooks = {}, QSize size = {})
{
    hooks.downloadsFolder = downloadsFolder;
    hooks.startupSplash = MainWindow::StartupSplash::skip;
    auto window = std::make_unique<MainWindow>(store, MainWindow::LaunchMaintenance::skip, hooks);
    if (size.isValid())
        window->resize(size);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return window;
}

} // namespace vellumark::test
