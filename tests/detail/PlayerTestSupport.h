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
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QWidget;

namespace vellumark::test {

// Runs the current case again in a child process for each media backend (a
// process settles its backend when it first plays media), with the
// environment adjusted. True in the parent, whose part is then done; false
// in the child, which then runs the case itself.
bool runsInEachBackend(const std::function<void(QProcessEnvironment&)>& adjust = [](QProcessEnvironment&) {});

// A case of the player run again in a child process for each media backend,
// each child given the case's own sound server, with files the case makes
// in a folder of its own.
class PlayerCase : public ::testing::Test
{
protected:
    // True in the parent, whose part is then done; false in a child, which
    // then runs the case with a sound device.
    bool runsInEachBackendWithSound();
    // A file the ffmpeg program makes with the arguments given, in the
    // case's folder; empty when it failed.
    QString made(const QString& name, const QStringList& arguments);

    QTemporaryDir folder;
};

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

// What the sound server's output plays, recorded from the moment it is made
// in the process whose players play into it (the server's address given).
// Each hundredth of a second is loud or quiet, placed on the steady clock.
//
// The output plays into nothing at the pace of real time, but while no
// stream asks for a short latency it renders ahead in blocks of up to two
// seconds, and a stream that starts then waits for the block to end: a
// silent stream of its own keeps it to short blocks, as a sound card plays.
class SinkRecording
{
public:
    using Clock = std::chrono::steady_clock;

    SinkRecording();
    ~SinkRecording();
    SinkRecording(const SinkRecording&) = delete;
    SinkRecording& operator=(const SinkRecording&) = delete;

    // Empty when the recording runs, else why not.
    const QString& failure() const { return m_failure; }

    // The moment sound (louder than a quiet hum) first played from the time
    // given on; none when it did not, up to where the recording has got.
    std::optional<Clock::time_point> soundFrom(Clock::time_point from) const;
    // The moments sound began after at least a fifth of a second of quiet,
    // between the times given (both within what was recorded).
    std::vector<Clock::time_point> soundStartsBetween(Clock::time_point from, Clock::time_point to) const;
    // Whether the recording has got to the moment.
    bool hasReached(Clock::time_point moment) const;
    // Whether the output played nothing over the last stretch of the time
    // given, up to where the recording has got.
    bool isQuietFor(Clock::duration stretch) const;

private:
    void record();
    // With the lock held: the moment each block began.
    Clock::time_point blockStart(std::size_t block) const;

    QString m_failure;
    QProcess m_keepAwake;
    std::thread m_reader;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_started = false;
    mutable std::mutex m_mutex;
    // Loudness of each block of 10 ms, in the order played.
    std::vector<float> m_levels;
    // The earliest moment the first sample can have been played.
    std::optional<Clock::time_point> m_firstSample;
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
