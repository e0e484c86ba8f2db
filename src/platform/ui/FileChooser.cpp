/*
 * Holds the shared chooser: a function-local pointer to a caller-owned replacement, consulted
 * before the static dialog chooser.
 */
#include "platform/ui/FileChooser.h"

#include "platform/lifetime/SharedInstances.h"
#include "platform/ui/DialogFileChooser.h"

namespace vellumark::ui {

namespace {
FileChooser*& replacement()
{
    static FileChooser* chooser = nullptr;
    return chooser;
}
} // namespace

FileChooser::~FileChooser() = default;

FileChooser& FileChooser::shared()
{
    static DialogFileChooser standard;
    return replacement() ? *replacement() : standard;
}

void FileChooser::setShared(FileChooser* chooser)
{
    replacement() = chooser;
    // SharedInstances receives a callback that clears the replacement.
    SharedInstances::add([] { replacement() = nullptr; });
}

} // namespace vellumark::ui
