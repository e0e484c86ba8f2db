#pragma once

// What the tests of the detail view's player share: the case run again for
// each media backend, a sound server of their own, a busy machine, the
// picture and the line under it as shown, and the player's copy as the
// application makes it.

#include "BusyProcessors.h"
#include "detail/PipelineServices.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QWidget;

namespace vellumark::test {

// Runs the current case again in a child process for each media backend (a
// process settles its backend when it first plays media), with the
// environment adjusted. True in the parent, whose part is then done; false
// in the child, which then runs the case itself.
bool runsInEachBackend(const std::function<void(QProcessEnvironment&)>& adjust = [](QProcessEnvironment&) {});

// A sound server of the test's own, with one output that plays into nothing
// at the pace of real time: players in processes given its address have a
// sound device whatever the machine has, and play the sound after a
// picture's end. It keeps to a folder and a message bus of its own (a
// server takes its name on the bus it is given, and a second one on the
// same bus gives up), so that cases run side by side each have theirs. It
// ends with the test, also when the test crashes.
class SoundServer
{
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Empty when the server did not start, with the reason.
    const QString& failure() const { return m_failure; }
    // Gives a process the server's address.
    void addTo(QProcessEnvironment& environment) const;

private:
    // Starts the server's message bus; empty, or why it did not start.
    QString startBus();

    QTemporaryDir m_folder;
    QProcess m_bus;
    QProcess m_server;
    QString m_failure;
};

// The colour in the middle of the player area as painted: "red", "green",
// "blue" or the colour's name.
QString shownColour(QWidget* area);
// The line under the picture, while it shows.
QString playerNote(const QWidget& view);
// The frame near the time, read from the file as the application reads it
// (by default, as Add to Transcript reads the first frame from the time).
PipelineServices::Frame frameReadFromFile(const QString& path, double seconds, QSize maximumSize,
                                          FrameTolerance tolerance = FrameTolerance{0, 0.1});
// The player's copy made as the application makes it; a failure told as
// the converter's error would read.
PipelineServices::PlayableCopy transcodedForPlayer(const QString& path);

} // namespace vellumark::test
