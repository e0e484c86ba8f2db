#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace vellumark {

// The application's stored settings: an INI file in the user's XDG config
// folder. Keys keep their stored names ("whisperModelID", "appLanguage", ...).
// Every call opens a fresh handle on the same file, so values written by one
// handle are seen by the next; use it on one thread at a time.
class UserDefaults
{
public:
    static std::unique_ptr<QSettings> standard();
    static QString filePath();
};

} // namespace vellumark
