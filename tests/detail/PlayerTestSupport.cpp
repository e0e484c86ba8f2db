/*
 * Supports the player tests with four things: running one case in a child process per media
 * backend, a private PulseAudio server on a D-Bus bus of its own, a recording of that server's
 * sink, and helpers that read widgets and media files. In the parent, runsInEachBackendWithSound
 * keeps a SoundServer alive for both children and hands it to them through PULSE_SERVER. Inside a
 * child, SinkRecording plays a stream of zeros into the default sink and has a reader thread
 * record the sink's monitor as one level every 10 ms. The tests then ask SinkRecording when sound
 * began or stopped, and it works this out from those levels and from the time of the first sample,
 * both of which it keeps behind a mutex.
 */
#include "PlayerTestSupport.h"

#include "MediaFixtures.h"

#include "library/PlayerCopy.h"
#include "platform/media/VideoFrameReader.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLocalSocket>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <signal.h>
#include <sys/prctl.h>

namespace vellumark::test {

namespace {

// When this variable is set, the process is one of the children and runs the case body itself
// instead of starting more children.
const char* const backendChildVariable = "VELLUMARK_BACKEND_CHILD";

} // namespace

// In the parent it starts this same program twice, first with gstreamer and then with ffmpeg, each
// time filtered to the current case, and returns true so that the caller returns. In a child it
// returns false so that the body runs. A child's failure shows up here as a failed expectation
// with the last 3000 bytes of its output.
bool runsInEachBackend(const std::function<void(QProcessEnvironment&)>& adjust)
{
    if (qEnvironmentVariableIsSet(backendChildVariable))
        return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // For example, suite PlayerSoundTest and case X give --gtest_filter=PlayerSoundTest.X.
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(test->test_suite_name()),
                                                                     QString::fromLatin1(test->name()));
    for (const char* backend : {"gstreamer", "ffmpeg"}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(backendChildVariable), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_MEDIA_BACKEND"), QString::fromLatin1(backend));
        // adjust runs after both settings above, so it can add to them or override them.
        adjust(environment);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {filter});
        // Each child gets five minutes; if it runs out, the checks below still run on whatever
        // output there is.
        EXPECT_TRUE(child.waitForFinished(300000)) << backend;
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << backend << ": the player ended the program\n"
                                                            << output.right(3000).toStdString();
        EXPECT_EQ(child.exitCode(), 0) << backend << "\n" << output.right(3000).toStdString();
        // An exit code of 0 alone would also pass when the filter matched no case, so the summary
        // line proves that the case ran.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << backend << ": the case did not run\n"
                                                            << output.right(3000).toStdString();
    }
    return true;
}

bool PlayerCase::runsInEachBackendWithSound()
{
    // sound is destroyed as soon as runsInEachBackend returns, so the server lives exactly as long
    // as both children.
    if (!qEnvironmentVariableIsSet(backendChildVariable)) {
        SoundServer sound;
        EXPECT_EQ(sound.failure(), QString());
        return runsInEachBackend([&](QProcessEnvironment& environment) {
            sound.addTo(environment);
            // What a failing case says is not lost among the backends' notes.
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        });
    }
    // Inside a child, this audio device comes from the server that PULSE_SERVER names.
    EXPECT_FALSE(QMediaDevices::defaultAudioOutput().isNull()) << "the case runs with a sound device";
    return false;
}

// Returns the path of the file that ffmpeg made in the case's folder, or an empty string if ffmpeg
// failed, which is why callers check isEmpty. The output path goes last, after all the options.
QString PlayerCase::made(const QString& name, const QStringList& arguments)
{
    const QString path = folder.filePath(name);
    return MediaFixtures::runFFmpeg(arguments + QStringList{path}) ? path : QString();
}

// It writes a configuration with a null sink called silent as the default sink and an anonymous
// unix socket, starts the bus, then starts pulseaudio. m_failure stays empty only if the socket
// accepts a connection. Each failure returns early with a message set, and the destructor still
// kills whatever did start.
SoundServer::SoundServer()
{
    const QString socket = m_folder.filePath(QStringLiteral("native"));
    QFile configuration(m_folder.filePath(QStringLiteral("default.pa")));
    if (!configuration.open(QIODevice::WriteOnly)) {
        m_failure = QStringLiteral("no configuration written");
        return;
    }
    configuration.write(QStringLiteral("load-module module-null-sink sink_name=silent\n"
                                       "load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                       "set-default-sink silent\n")
                            .arg(socket)
                            .toUtf8());
    configuration.close();
    m_failure = startBus();
    if (!m_failure.isEmpty())
        return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nothing of the server lands outside its folder and its bus.
    for (const char* variable : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        environment.insert(QString::fromLatin1(variable), m_folder.path());
    // This is the bus socket that startBus has just confirmed answers.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("bus")));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // PR_SET_PDEATHSIG kills the server if the test process dies without running the destructor.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                    QStringLiteral("-F"), configuration.fileName()});
    if (!m_server.waitForStarted(10000)) {
        m_failure = QStringLiteral("pulseaudio did not start: ") + m_server.errorString();
        return;
    }
    // The loop polls for up to 30 s: each try waits 200 ms to connect and then 50 ms on the
    // process. It gives up at once if the server exits, and then reports the last 2000 bytes of
    // the server's output.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(200))
            return;
        m_server.waitForFinished(50);
    }
    m_failure = QStringLiteral("pulseaudio did not answer: ") + QString::fromLocal8Bit(m_server.readAll().right(2000));
}

// Returns an empty string once the bus socket accepts a connection, and otherwise a message saying
// why it did not.
QString SoundServer::startBus()
{
    const QString socket = m_folder.filePath(QStringLiteral("bus"));
    m_bus.setProcessChannelMode(QProcess::MergedChannels);
    m_bus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                                QStringLiteral("--address=unix:path=") + socket});
    if (!m_bus.waitForStarted(10000))
        return QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && m_bus.state() == QProcess::Running) {
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(200))
            return QString();
        m_bus.waitForFinished(50);
    }
    return QStringLiteral("dbus-daemon did not answer: ") + QString::fromLocal8Bit(m_bus.readAll().right(2000));
}

SoundServer::~SoundServer()
{
    // The server is killed before the bus it uses.
    for (QProcess* process : {&m_server, &m_bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
}

void SoundServer::addTo(QProcessEnvironment& environment) const
{
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_folder.filePath(QStringLiteral("native")));
}

namespace {

// The recording's format: 16-bit samples, one channel.
constexpr int recordedRate = 8000;
// 8000 / 100 gives 80 samples, which is 160 bytes or 10 ms of sound; blockStart's 10 ms per block
// depends on this division.
constexpr int blockSamples = recordedRate / 100;
// Louder than this is sound: the tests' tones, at an eighth of full scale
// and more, measure some 2,900 and more; a silent output 0.
constexpr float soundLevel = 300;

} // namespace

// Waits up to 20 s for the reader thread to record its first full block; if record sets m_stop
// after parec fails to start, the wait ends early.
SinkRecording::SinkRecording()
{
    // pacat copies zeros from /dev/zero, so a silent stream plays into the default sink for as
    // long as the recording exists.
    m_keepAwake.setStandardInputFile(QStringLiteral("/dev/zero"));
    m_keepAwake.setStandardOutputFile(QProcess::nullDevice());
    m_keepAwake.setStandardErrorFile(QProcess::nullDevice());
    m_keepAwake.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_keepAwake.start(QStringLiteral("pacat"), {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                                QStringLiteral("--rate=8000"), QStringLiteral("--channels=1"),
                                                QStringLiteral("--latency-msec=20"), QStringLiteral("--client-name=keep-awake")});
    if (!m_keepAwake.waitForStarted(10000)) {
        m_failure = QStringLiteral("pacat did not start: ") + m_keepAwake.errorString();
        return;
    }
    m_reader = std::thread([this] { record(); });
    QDeadlineTimer deadline(20000);
    while (!m_started && !m_stop && !deadline.hasExpired())
        QThread::msleep(10);
    if (!m_started)
        m_failure = QStringLiteral("parec recorded nothing");
}

SinkRecording::~SinkRecording()
{
    // m_stop ends the reader's loop within about 50 ms, and the join finishes before the levels it
    // writes are destroyed.
    m_stop = true;
    if (m_reader.joinable())
        m_reader.join();
    if (m_keepAwake.state() != QProcess::NotRunning) {
        m_keepAwake.kill();
        m_keepAwake.waitForFinished(10000);
    }
}

// Runs on m_reader and records the silent sink's monitor. Each full block of 80 samples becomes
// one root-mean-square level. Bytes of an unfinished block wait in pending until the next read
// completes them.
void SinkRecording::record()
{
    QProcess recorder;
    recorder.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    recorder.start(QStringLiteral("parec"), {QStringLiteral("--device=silent.monitor"), QStringLiteral("--raw"),
                                             QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"),
                                             QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")});
    if (!recorder.waitForStarted(10000)) {
        m_stop = true;
        return;
    }
    QByteArray pending;
    qint64 samples = 0;
    while (!m_stop && recorder.state() == QProcess::Running) {
        if (!recorder.waitForReadyRead(50))
            continue;
        const Clock::time_point read = Clock::now();
        pending += recorder.readAllStandardOutput();
        // For example, with 250 bytes pending there is one block of 160 bytes, and the other 90
        // bytes are kept.
        const qsizetype blocks = pending.size() / (blockSamples * 2);
        const std::lock_guard lock(m_mutex);
        for (qsizetype block = 0; block < blocks; ++block) {
            qint16 values[blockSamples];
            std::memcpy(values, pending.constData() + block * blockSamples * 2, sizeof values);
            double sum = 0;
            for (const qint16 value : values)
                sum += double(value) * value;
            m_levels.push_back(float(std::sqrt(sum / blockSamples)));
        }
        pending.remove(0, blocks * blockSamples * 2);
        samples += blocks * blockSamples;
        // Read at the latest when played: the earliest such bound is the
        // tightest (a busy machine reads late, never early).
        const Clock::time_point first = read - std::chrono::microseconds(samples * 1000000 / recordedRate);
        // The earliest estimate is kept. A read at T that brings the total to 800 samples gives
        // T−100 ms. A later read at T+60 ms that brings it to 1440 samples gives T−120 ms, which
        // is earlier, so it replaces the first.
        if (!m_firstSample || first < *m_firstSample)
            m_firstSample = first;
        // m_started is set only after a whole block, so the constructor waits for real data and
        // not just a started process.
        if (blocks > 0)
            m_started = true;
    }
    recorder.kill();
    recorder.waitForFinished(10000);
}

// The caller must hold m_mutex and m_firstSample must be set. Block i starts 10·i ms after the
// first sample, and passing m_levels.size() gives the end of what has been recorded.
SinkRecording::Clock::time_point SinkRecording::blockStart(std::size_t block) const
{
    return *m_firstSample + std::chrono::milliseconds(10 * block);
}

bool SinkRecording::hasReached(Clock::time_point moment) const
{
    const std::lock_guard lock(m_mutex);
    return m_firstSample && blockStart(m_levels.size()) >= moment;
}

// Returns false until the recording spans at least the stretch. After that it checks only the
// blocks that start within the last stretch, for example the last 30 blocks for 300 ms.
bool SinkRecording::isQuietFor(Clock::duration stretch) const
{
    const std::lock_guard lock(m_mutex);
    if (!m_firstSample || blockStart(m_levels.size()) - *m_firstSample < stretch)
        return false;
    const Clock::time_point from = blockStart(m_levels.size()) - stretch;
    // block-- > 0 decrements before use, so the scan starts at the last index and stops after
    // index 0 without the unsigned count wrapping around.
    for (std::size_t block = m_levels.size(); block-- > 0 && blockStart(block) >= from;) {
        if (m_levels[block] > soundLevel)
            return false;
    }
    return true;
}

// Scans from the beginning for the first loud block that starts at or after from; returns nullopt
// if nothing has been recorded or nothing is loud.
std::optional<SinkRecording::Clock::time_point> SinkRecording::soundFrom(Clock::time_point from) const
{
    const std::lock_guard lock(m_mutex);
    if (!m_firstSample)
        return std::nullopt;
    for (std::size_t block = 0; block < m_levels.size(); ++block) {
        const Clock::time_point start = blockStart(block);
        if (start >= from && m_levels[block] > soundLevel)
            return start;
    }
    return std::nullopt;
}

// A sound's start is a loud block that follows at least 20 quiet blocks (200 ms). quiet begins at
// 20 so that a loud first block counts. A loud stretch that begins before from still resets quiet,
// so its tail inside the window is not reported. For example, with blocks 0–49 quiet, 50–59 loud,
// 60–64 quiet and 65 loud, only block 50 is reported.
std::vector<SinkRecording::Clock::time_point> SinkRecording::soundStartsBetween(Clock::time_point from, Clock::time_point to) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<Clock::time_point> starts;
    if (!m_firstSample)
        return starts;
    constexpr std::size_t quietBlocks = 20;
    std::size_t quiet = quietBlocks;
    for (std::size_t block = 0; block < m_levels.size(); ++block) {
        const Clock::time_point start = blockStart(block);
        if (start > to)
            break;
        if (m_levels[block] <= soundLevel) {
            ++quiet;
            continue;
        }
        if (quiet >= quietBlocks && start >= from)
            starts.push_back(start);
        quiet = 0;
    }
    return starts;
}

// Reads the grabbed widget's centre pixel and names the colour when one channel is more than twice
// each of the others. For example, (20, 200, 30) gives green; anything else gives its #rrggbb
// name.
QString shownColour(QWidget* area)
{
    const QImage picture = area->grab().toImage();
    const QColor colour = picture.pixelColor(picture.rect().center());
    if (colour.green() > 2 * std::max(colour.red(), colour.blue()))
        return QStringLiteral("green");
    if (colour.red() > 2 * std::max(colour.green(), colour.blue()))
        return QStringLiteral("red");
    if (colour.blue() > 2 * std::max(colour.red(), colour.green()))
        return QStringLiteral("blue");
    return colour.name();
}

// Empty when the label is missing or hidden.
QString playerNote(const QWidget& view)
{
    auto* note = view.findChild<QLabel*>(QStringLiteral("playerNote"));
    return note && note->isVisible() ? note->text() : QString();
}

// Throws runtime_error if the file does not open or has no frame near the given time. Otherwise it
// returns the image with the time the frame actually has.
PipelineServices::Frame frameReadFromFile(const QString& path, double seconds, QSize maximumSize, FrameTolerance tolerance)
{
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
    if (!reader)
        throw std::runtime_error("the file does not open");
    MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(seconds, tolerance, maximumSize);
    if (!frame)
        throw std::runtime_error("no frame there");
    return PipelineServices::Frame{frame.value().image, frame.value().timeSeconds};
}

// Runs ffmpeg with the capture service's transcode arguments, writing to PlayerCopy's path for the
// file, and waits with no time limit.
PipelineServices::PlayableCopy transcodedForPlayer(const QString& path)
{
    const QString copy = PlayerCopy::pathFor(path);
    // Its output goes nowhere, as the application's.
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"), ScreenshotCaptureService::transcodeArguments(path, copy));
    ffmpeg.waitForFinished(-1);
    // A crash counts as status −1, so the message then reads "ffmpeg exited -1".
    const int status = ffmpeg.exitStatus() == QProcess::NormalExit ? ffmpeg.exitCode() : -1;
    return status == 0 ? PipelineServices::PlayableCopy{copy, QString()}
                       : PipelineServices::PlayableCopy{std::nullopt,
                                                        QStringLiteral("Error Domain=ScreenshotCapture Code=%1 \"ffmpeg exited %1\"").arg(status),
                                                        PlayerRefusalReason::damagedOrNotConvertible};
}

} // namespace vellumark::test
