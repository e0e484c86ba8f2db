#pragma once

#include "import/DownloadProgressState.h"

#include <QString>
#include <QStringList>

namespace vellumark {

// Turns the downloader's output lines into download state and classifies
// its failures. Pure functions; the console lines they want written are
// returned to the caller.
class DownloadOutputParser
{
public:
    // Applies one line of output (progress, destination, merger or
    // already-downloaded); other lines change nothing.
    static QStringList applyLine(const QString& line, DownloadProgressState& state);
    // Applies one chunk of error output: its lines join stderrAccum, go
    // through applyLine(), and the last one not written by the program's
    // start-up wrapper ("[PYI-") becomes the status text.
    static QStringList applyErrorText(const QString& text, DownloadProgressState& state);

    // The failure message of a run: the error lines without the wrapper's
    // lines, joined by line feeds and trimmed.
    static QString failureMessage(const QStringList& errorLines);
    // True when the message shows that the site wants a signed-in viewer.
    static bool isLoginError(const QString& message);
};

} // namespace vellumark
