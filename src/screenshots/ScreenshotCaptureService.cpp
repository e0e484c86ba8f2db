/*
 * Turns a video into screenshots in two phases and stores them on disk. A video whose codec is not
 * an accepted H.264/HEVC code is first copied to H.264 by ffmpeg, and that temporary copy is
 * removed when the run ends. Phase 1 decodes small samples on a reading thread and hands them
 * through SampleHandOver to the scan's worker. That worker starts text detection on the analysis
 * pool and feeds the samples in order to SceneChangeScanner. Phase 2 turns each pick into a
 * full-size frame chosen by SharpestFrameSearch on the capture pool, dropping black frames. Saving
 * builds a hidden sibling folder and swaps it in, falling back to a local folder on write errors.
 * recoverInterruptedSaves repairs what a killed save left, and loadScreenshots reads a folder
 * back.
 */
#include "ScreenshotCaptureService.h"

#include "import/ToolProcess.h"
#include "import/URLDownloadService.h"
#include "library/AppPaths.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"
#include "library/PlayerCopy.h"
#include "platform/media/GreyImage.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/ocr/TextRecognizer.h"
#include "platform/threads/BackgroundWorkPool.h"
#include "platform/threads/ComputeThreadBudget.h"
#include "platform/threads/ThreadPriority.h"
#include "screenshots/CaptureCopyFolders.h"
#include "screenshots/MovingRegionTracker.h"
#include "screenshots/RenderingComparison.h"
#include "screenshots/SceneChangeScanner.h"
#include "screenshots/ScreenshotCaptureError.h"
#include "screenshots/SharpestFrameSearch.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

// Every phase-1 sample is decoded at this size. PendingSample::take reports renderingSize from
// these two constants, so the renderings and block maps all assume 640 × 360.
constexpr int samplingWidth = 640;
constexpr int samplingHeight = 360;
// The first layout analysis of the text detection runs at half the size
// (320 × 180 for a sample): slide titles (24 pixels high at 640 × 360) are
// still found there, 15-pixel bullet text is not. Measured on 640 × 360
// samples, it costs about a third of the analysis at full size.
constexpr double coarseLayoutScale = 0.5;
// These are the spacing and count of the candidate times that SharpestFrameSearch builds around
// each pick in phase 2.
constexpr double windowStepSeconds = 0.4;
constexpr int windowCount = 9;
// This is the largest size a phase-2 frame is decoded at, which bounds the size of the kept
// screenshot.
const QSize fullFrameMaximum(2560, 1440);

// The capture keeps its compute threads to all processors but two: one for
// the transcription that runs beside it (the recognizer's pool takes what
// the capture leaves), one for the audio extraction at the start. A scan's
// text detection gets a quarter of them and its decoder the rest, claimed
// on the reading thread that opens it (that thread and the scan's own
// mostly wait for the decoder); each frame of phase 2 decodes on its own
// thread.
int analysisThreadCount()
{
    // The result is at least one thread. For example, 8 processors give 2 detection threads, and 3
    // processors give 0, which is raised to 1.
    return std::max(1, ComputeThreadBudget::processorCount() / 4);
}

int scanDecodingThreadCount()
{
    // This is what is left after the two reserved processors and the detection share. For example,
    // 8 processors give 8 − 2 − 2 = 4 decoder threads, while 2 processors give −1, which is raised
    // to 1.
    return std::max(1, ComputeThreadBudget::processorCount() - 2 - analysisThreadCount());
}

// Reads the sample frames of phase 1, one scan at a time per thread.
QThreadPool& scanPool()
{
    // The pool is created on first use, with thread-safe initialisation as for any function-local
    // static, and is never deleted, so it lasts for the whole program.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("screenshot-scan"));
        // At least two scans can run at once, even where Qt reports a single ideal thread.
        created->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}

// Text detection of the samples; the threads keep their Tesseract engines
// for a while between runs.
QThreadPool& analysisPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("screenshot-analysis"));
        created->setMaxThreadCount(analysisThreadCount());
        created->setExpiryTimeout(120'000);
        return created;
    }();
    return *pool;
}

// The phase-2 children.
QThreadPool& capturePool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setObjectName(QStringLiteral("screenshot-capture"));
        // The pool has as many threads as concurrentCaptureCount. Phase 2 may start up to
        // maximumConcurrentCaptures children at once, and any children beyond the pool's size wait
        // in its queue.
        created->setMaxThreadCount(ScreenshotCaptureService::concurrentCaptureCount());
        return created;
    }();
    return *pool;
}

QString uuidText(const QUuid& identifier)
{
    // The form is upper case without braces. Folder names, staging names and the pattern in
    // recoverInterruptedSaves all rely on this form.
    return identifier.toString(QUuid::WithoutBraces).toUpper();
}

// The suffix is empty only for exactly one, so zero reads "0 screenshots".
QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

QString wholePercent(double fraction)
{
    // The small margin absorbs rounding before the floor. For example, 100 × 0.29 is 28.999…996 in
    // binary arithmetic and would show 28 without it; with it the result is 29.
    return QString::number(int(std::floor(100.0 * fraction + 1e-9)));
}

// Laplacian variance over the interior of a grey bitmap.
double laplacianVariance(const std::vector<uint8_t>& grey, int width, int height)
{
    // A bitmap with no interior pixels, or one shorter than width × height, scores 0.
    if (width < 3 || height < 3 || grey.size() < size_t(width) * size_t(height))
        return 0;
    int64_t sum = 0;
    int64_t sumOfSquares = 0;
    for (int y = 1; y <= height - 2; ++y) {
        const uint8_t* row = grey.data() + size_t(y) * size_t(width);
        const uint8_t* above = row - width;
        const uint8_t* below = row + width;
        for (int x = 1; x <= width - 2; ++x) {
            // This is the four-neighbour Laplacian: a flat area gives 0 and an edge gives large
            // values, so a sharper picture has a larger variance. The value stays within ±1020,
            // and int64 holds the sums of its squares.
            const int64_t laplacian = 4 * int64_t(row[x]) - row[x - 1] - row[x + 1] - above[x] - below[x];
            sum += laplacian;
            sumOfSquares += laplacian * laplacian;
        }
    }
    // The variance is taken over the interior pixels only, as the mean of the squares minus the
    // square of the mean.
    const double count = double(width - 2) * double(height - 2);
    const double mean = double(sum) / count;
    return double(sumOfSquares) / count - mean * mean;
}

int graphemeCount(const QString& text)
{
    // The count is of user-perceived characters, so an "é" written as e plus a combining accent
    // counts once. Empty text counts 0, because the first toNextBoundary call already returns −1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool existsOrIsLink(const QString& path)
{
    // A link whose target is gone makes exists() false, because exists() follows the link.
    // isSymLink still reports that the name is taken.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::filesystem::path fileSystemPath(const QString& path)
{
    // The path goes through the same encodeName bytes that open and rename receive, so
    // std::filesystem and the POSIX calls refer to the same entry.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

void writeFile(const QString& path, const QByteArray& data)
{
    const QByteArray name = QFile::encodeName(path);
    // O_TRUNC replaces an existing file with the same name. O_CLOEXEC keeps the descriptor out of
    // child processes such as the ffmpeg run started through QProcess.
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throw ScreenshotCaptureError::writeFailure(errno, path);
    qsizetype written = 0;
    // write may accept fewer bytes than asked, so the loop continues from the count already
    // written. A call interrupted by a signal is simply tried again.
    while (written < data.size()) {
        const ssize_t result = ::write(descriptor, data.constData() + written, size_t(data.size() - written));
        if (result < 0) {
            if (errno == EINTR)
                continue;
            // errno is saved first because close may overwrite it.
            const int failure = errno;
            ::close(descriptor);
            throw ScreenshotCaptureError::writeFailure(failure, path);
        }
        written += result;
    }
    // A failure reported by close is also raised as a write failure, so the file is never counted
    // as written.
    if (::close(descriptor) != 0)
        throw ScreenshotCaptureError::writeFailure(errno, path);
}

QString hiddenSibling(const QString& folder, const char* purpose)
{
    const QFileInfo info(folder);
    // For example, folder "/s/ABC" with purpose "saving" becomes "/s/.ABC.saving-" followed by the
    // first 12 hex digits of a fresh UUID. The leading dot hides it, and recoverInterruptedSaves
    // matches exactly this shape.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + QString::fromLatin1(purpose) + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

void removeQuietly(const QString& path)
{
    // Errors are ignored here. Where it matters, callers check afterwards whether the path is
    // gone.
    std::error_code ignored;
    std::filesystem::remove_all(fileSystemPath(path), ignored);
}

enum class PlayerCopyCheck {
    usable,            // the copy opens: it is played as it is
    absent,            // no copy yet
    removedUnreadable, // a copy that does not open (cut short) was removed
};

// A copy the player can use: it opens as H.264 or HEVC video with a length.
bool opensAsPlayableCopy(const QString& path)
{
    // A copy counts as usable only when it opens, its codec subtype is accepted, and its duration
    // is positive.
    MediaResult<MediaAsset> asset = MediaAsset::open(path);
    if (!asset)
        return false;
    const std::optional<uint32_t> subtype = VideoFrameReader::codecSubtype(asset.value());
    return subtype && ScreenshotCaptureService::isAcceptedCodec(*subtype) && asset.value().durationSeconds() > 0;
}

// Looks at the player copy before a video is converted. A copy that does
// not open is removed, and so is a partial copy that an earlier run left,
// unless the finished copy is usable and nothing is to be written.
PlayerCopyCheck checkPlayerCopy(const QString& copyPath, const QString& partialPath)
{
    const bool copyExists = existsOrIsLink(copyPath);
    if (copyExists && opensAsPlayableCopy(copyPath))
        return PlayerCopyCheck::usable;
    if (existsOrIsLink(partialPath)) {
        ScreenshotCaptureService::log(QStringLiteral("[player] removing the unfinished copy ") + QFileInfo(partialPath).fileName());
        QFile::remove(partialPath);
    }
    if (!copyExists)
        return PlayerCopyCheck::absent;
    // A copy that exists but fails the check is removed, so that the conversion writes a fresh
    // one.
    QFile::remove(copyPath);
    return PlayerCopyCheck::removedUnreadable;
}

// A decoded sample on its way to the rules: its text detection runs on a
// worker (or is taken over from an unchanged earlier picture). A text slide
// then has its lines read on a worker too, ahead of the rules, which compare
// the words of the candidates; other samples read theirs only when the
// rules ask.
struct PendingSample
{
    double timeSeconds = 0;
    bool decoded = false;
    std::vector<uint8_t> rendering;
    std::vector<uint8_t> movingBlocks;
    double changeFromPrevious = 1.0;
    bool changedOutsideMotion = true;
    std::vector<uint8_t> vacatedBlocks;
    std::vector<uint8_t> changedBlocks;
    bool typing = false;
    QImage image;
    QFuture<bool> textSlide;
    QFuture<std::optional<QList<RecognizedTextLine>>> slideLines;

    // An undecodable sample is ready at once. A decoded one is ready when its text detection has
    // finished, even if its slide lines are still being read.
    bool isReady() const { return !decoded || textSlide.isFinished(); }

    // take moves the buffers out, so it is meant to be called once. textSlide.result() waits when
    // detection is still running, which happens when applyFront takes the front because the queue
    // is beyond its depth.
    SceneSample take()
    {
        SceneSample sample;
        if (!decoded)
            return sample;
        sample.timeSeconds = timeSeconds;
        sample.decoded = true;
        sample.rendering = std::move(rendering);
        sample.renderingSize = QSize(samplingWidth, samplingHeight);
        sample.movingBlocks = std::move(movingBlocks);
        sample.changeFromPrevious = changeFromPrevious;
        sample.changedOutsideMotion = changedOutsideMotion;
        sample.vacatedBlocks = std::move(vacatedBlocks);
        sample.changedBlocks = std::move(changedBlocks);
        sample.typing = typing;
        sample.isTextSlide = textSlide.result();
        // Read ahead for a text slide; for other samples only when they
        // become candidates.
        sample.textLines = [picture = image, early = slideLines] {
            const std::optional<QList<RecognizedTextLine>> read = early.isValid() ? early.result() : std::nullopt;
            return read ? *read : TextRecognizer::recognizeLines(picture);
        };
        // The difference hash is computed from the sample's own image, only when asked.
        sample.differenceHash = [picture = image] { return ScreenshotCaptureService::differenceHash(picture); };
        return sample;
    }
};

// Decoded samples on their way from the reading thread to the rules, in
// order. The reading thread waits while the rules are this many samples
// behind (a few seconds of video; about 1 MB a sample).
class SampleHandOver
{
public:
    // frame is empty when the reader could not decode a picture at that time.
    struct Sample
    {
        double requestedSeconds = 0;
        std::optional<DecodedVideoFrame> frame;
    };

    // False once the rules no longer want samples.
    bool put(double requestedSeconds, std::optional<DecodedVideoFrame> frame)
    {
        std::unique_lock lock(m_mutex);
        // The reading thread blocks while 24 samples are queued. After abandon it returns false at
        // once, and that false ends the reader's scan.
        m_changed.wait(lock, [this] { return m_samples.size() < capacity || m_abandoned; });
        if (m_abandoned)
            return false;
        m_samples.push_back(Sample{requestedSeconds, std::move(frame)});
        m_changed.notify_all();
        return true;
    }

    // The reading thread has answered all it could.
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

    // The next sample; none once the reading thread has finished and every
    // sample was taken.
    std::optional<Sample> take()
    {
        std::unique_lock lock(m_mutex);
        // nullopt is returned only once finish has been called and the queue is empty, so samples
        // queued before finish are still handed out.
        m_changed.wait(lock, [this] { return !m_samples.empty() || m_finished; });
        if (m_samples.empty())
            return std::nullopt;
        std::optional<Sample> sample(std::move(m_samples.front()));
        m_samples.pop_front();
        // This wakes a put that is waiting for room.
        m_changed.notify_all();
        return sample;
    }

    // The rules stop (cancelled): the reading thread ends at its next sample.
    void abandon()
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
        // Clearing frees the queued frames, and the notification releases a put that is blocked on
        // a full queue.
        m_samples.clear();
        m_changed.notify_all();
    }

private:
    static constexpr size_t capacity = 24;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Sample> m_samples;
    bool m_finished = false;
    bool m_abandoned = false;
};

struct ScanOutcome
{
    QList<ScenePick> picks;
    QStringList closingLines;
    bool cancelled = false;
};

// Phase 1: a reading thread decodes the samples in one pass; the calling
// worker hands their text detection to the analysis pool and applies the
// rules to the samples strictly in order. Progress goes to the GUI thread as queued calls.
ScanOutcome runSceneScan(const QString& path, double durationSeconds, uint8_t pixelThreshold, double maxIntervalSeconds, double sensitivity,
                         const std::function<void(double)>& onProgress, std::stop_token stopToken)
{
    ScanOutcome outcome;
    // Every time in this list gets one answer from the reader or a padded undecodable entry, so
    // the scanner sees all total samples unless the scan is cancelled.
    const QList<double> times = ScreenshotCaptureService::sampleTimes(durationSeconds);
    const int total = int(times.size());
    SceneChangeScanner scanner(durationSeconds, pixelThreshold, maxIntervalSeconds, sensitivity);

    std::deque<PendingSample> pending;
    QThreadPool& pool = analysisPool();
    // The queue may hold this many samples before the front is applied, finished or not. For
    // example, 8 processors give 2 analysis threads and a depth of 4; a single thread gives a
    // depth of 2.
    const size_t depth = size_t(std::max(2, 2 * pool.maxThreadCount()));
    bool cancelled = false;
    // Only the front is ever applied, so the scanner receives samples strictly in time order. The
    // stop check comes after take because take may have waited on detection.
    auto applyFront = [&] {
        PendingSample front = std::move(pending.front());
        pending.pop_front();
        const SceneSample sample = front.take();
        if (stopToken.stop_requested()) {
            cancelled = true;
            return;
        }
        scanner.add(sample);
        // Progress is the scanner's processed count over the total, posted to the application
        // thread. For example, 150 of 600 gives 0.25, which captureFrom shows as 25% and 0.15
        // overall.
        if (onProgress && total > 0) {
            const double fraction = double(scanner.processedCount()) / double(total);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [onProgress, fraction] { onProgress(fraction); }, Qt::QueuedConnection);
        }
    };

    // The text detection and reading of the last analysed sample, which the
    // samples after it share while their pictures show what it showed
    // outside what moves (a pointer that moves costs no reading; text typed
    // or written is read again once it no longer moves).
    std::optional<std::vector<uint8_t>> analysedRendering;
    std::vector<uint8_t> analysedMovingBlocks;
    QFuture<bool> analysedTextSlide;
    QFuture<std::optional<QList<RecognizedTextLine>>> analysedSlideLines;
    MovingRegionTracker motion;
    // The decoding runs on a thread of its own and only hands the samples
    // over: the rules and the start of the text detection happen here, so
    // the decoder is fed without pause while a candidate's words are read.
    SampleHandOver handOver;
    // The thread uses handOver, path and times by reference. Release is declared after it, so it
    // is destroyed first: abandon wakes a blocked put before the jthread destructor joins.
    std::jthread reading([&handOver, &path, &times, stopToken] {
        // The claim covers the decoder's threads for as long as this reading thread runs.
        const ComputeThreadBudget::Claim decoding(scanDecodingThreadCount());
        MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
        if (reader) {
            // Each sample is the picture shown at its time, however long ago
            // that frame came: a video that leaves out repeated frames holds
            // a picture with one old frame, and the frame after it may be
            // part of the next slide's dissolve.
            reader.value().scan(
                times, FrameTolerance{0.5, 0.5, FrameTolerance::Choice::lastShown}, QSize(samplingWidth, samplingHeight),
                [&handOver, &stopToken](int, double requested, std::optional<DecodedVideoFrame> frame) {
                    // Returning false stops the reader's scan. That happens once the hand-over is
                    // abandoned or a stop is requested.
                    return handOver.put(requested, std::move(frame)) && !stopToken.stop_requested();
                },
                stopToken);
        }
        // finish is called even when the file does not open, so take returns nullopt and the loop
        // ends with nothing answered.
        handOver.finish();
    });
    // Whichever way this function is left, the reading thread is released
    // before it is joined.
    struct Release
    {
        SampleHandOver& handOver;
        ~Release() { handOver.abandon(); }
    } release{handOver};

    int answered = 0;
    // answered counts every hand-over, decoded or not, so the padding after the loop can fill in
    // only the times the reader never reached.
    while (std::optional<SampleHandOver::Sample> handed = handOver.take()) {
        ++answered;
        PendingSample entry;
        // Without a frame the entry keeps its defaults and goes into the queue as an undecodable
        // sample, which is ready at once.
        if (handed->frame) {
            entry.timeSeconds = handed->requestedSeconds;
            entry.decoded = true;
            entry.image = std::move(handed->frame->image);
            const QSize size(samplingWidth, samplingHeight);
            entry.rendering = RenderingComparison::smoothed(ScreenshotCaptureService::grayscalePixels(entry.image, samplingWidth, samplingHeight), size);
            // Only decoded samples reach the tracker, so its comparison is always with the
            // previous decoded picture.
            entry.changeFromPrevious = motion.add(entry.rendering, size, pixelThreshold);
            entry.movingBlocks = motion.movingBlocks();
            entry.changedOutsideMotion = motion.changedOutsideMotion();
            entry.vacatedBlocks = motion.vacatedBlocks();
            entry.changedBlocks = motion.touchedBlocks();
            entry.typing = motion.typing();
            // Left out: what moves now, and what moved when the analysed
            // sample was taken.
            std::vector<uint8_t> leftOut = entry.movingBlocks;
            leftOut.resize(std::max(leftOut.size(), analysedMovingBlocks.size()), 0);
            for (size_t block = 0; block < analysedMovingBlocks.size(); ++block)
                leftOut[block] = leftOut[block] || analysedMovingBlocks[block];
            // The first decoded sample has no analysed rendering, so it is always analysed.
            const bool unchanged =
                analysedRendering && !RenderingComparison(*analysedRendering, entry.rendering, size, pixelThreshold).hasNoticeableChange(leftOut);
            if (unchanged) {
                // The copied futures share the analysed sample's results, so no detection runs
                // again for this sample.
                entry.textSlide = analysedTextSlide;
                entry.slideLines = analysedSlideLines;
            } else {
                // Detection runs on the analysis pool at background priority, with one processor
                // claimed for each task.
                entry.textSlide = QtConcurrent::run(&pool, [image = entry.image] {
                    ThreadPriority::moveCurrentThreadToBackground();
                    const ComputeThreadBudget::Claim processor(1);
                    return ScreenshotCaptureService::isTextSlide(image);
                });
                // This continuation also runs on the analysis pool. It reads lines only when
                // detection found a text slide; otherwise it yields nullopt, so take falls back to
                // reading on demand.
                entry.slideLines = entry.textSlide.then(&pool, [image = entry.image](bool textSlide) -> std::optional<QList<RecognizedTextLine>> {
                    const ComputeThreadBudget::Claim processor(1);
                    if (!textSlide)
                        return std::nullopt;
                    return TextRecognizer::recognizeLines(image);
                });
                // This sample becomes the new reference that later samples are compared with.
                analysedRendering = entry.rendering;
                analysedMovingBlocks = entry.movingBlocks;
                analysedTextSlide = entry.textSlide;
                analysedSlideLines = entry.slideLines;
            }
        }
        pending.push_back(std::move(entry));
        // The front is applied while it is ready, or while the queue is beyond its depth; the
        // second case makes take wait for it.
        while (!cancelled && !pending.empty() && (pending.size() > depth || pending.front().isReady()))
            applyFront();
        // Leaving the loop here leads to abandon, which ends the reader at its next put.
        if (cancelled || stopToken.stop_requested())
            break;
    }
    // If the reader is blocked in put on a full queue, this is what lets join return. After a
    // normal finish it only empties an empty queue.
    handOver.abandon();
    reading.join();
    // Samples the reader could not answer (no picture, unreadable file)
    // count as undecodable.
    for (; answered < total && !cancelled && !stopToken.stop_requested(); ++answered)
        pending.push_back(PendingSample{});
    while (!cancelled && !pending.empty())
        applyFront();
    // Entries remain only after cancellation. Their detection is waited for so that no analysis
    // task is still running when the scan returns.
    for (PendingSample& left : pending) {
        left.textSlide.waitForFinished();
        left.slideLines.waitForFinished();
    }
    // The reference futures may belong to an entry that has already been applied, so they are
    // waited for separately.
    analysedSlideLines.waitForFinished();

    if (cancelled || stopToken.stop_requested()) {
        outcome.cancelled = true;
        return outcome;
    }
    // The end of the scan settles what is still pending.
    scanner.finish();
    outcome.picks = scanner.picks();
    outcome.closingLines = scanner.closingLines();
    return outcome;
}

} // namespace

// --- service ---------------------------------------------------------------

ScreenshotCaptureService& ScreenshotCaptureService::shared()
{
    // The service is built with no tools pointer, so tools() resolves to
    // URLDownloadService::shared().
    static ScreenshotCaptureService service;
    return service;
}

ScreenshotCaptureService::ScreenshotCaptureService(URLDownloadService* tools)
    : m_tools(tools)
{
}

URLDownloadService& ScreenshotCaptureService::tools() const
{
    // An injected tools object is used when one was given; otherwise the shared one is used.
    return m_tools ? *m_tools : URLDownloadService::shared();
}

void ScreenshotCaptureService::log(const QString& line)
{
    // Each line is flushed at once, so the console shows it even when stdout is a pipe.
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// --- capture run -------------------------------------------------------------

int ScreenshotCaptureService::concurrentCaptureCount()
{
    // For example, 2 processors give 0, which is raised to 1. A large machine is capped at
    // maximumConcurrentCaptures.
    return std::clamp(ComputeThreadBudget::processorCount() - 2, 1, maximumConcurrentCaptures);
}

ScreenshotCaptureService::CaptureStages ScreenshotCaptureService::standardStages(uint8_t pixelThreshold, double maxIntervalSeconds,
                                                                                 double sensitivity) const
{
    CaptureStages stages;
    // The stages capture this, so the service has to outlive any run that uses them.
    stages.workingFile = [this](QString videoPath, ProgressCallback onProgress) { return transcodeToH264IfNeeded(videoPath, onProgress); };
    stages.findSceneChanges = [this, pixelThreshold, maxIntervalSeconds, sensitivity](QString path, double durationSeconds,
                                                                                       std::function<void(double)> onProgress,
                                                                                       std::stop_token stopToken) {
        return findSceneChanges(path, durationSeconds, pixelThreshold, maxIntervalSeconds, sensitivity, onProgress, stopToken);
    };
    stages.captureFrame = &ScreenshotCaptureService::captureFrame;
    return stages;
}

QCoro::Task<QList<CapturedScreenshot>> ScreenshotCaptureService::captureScreenshots(QString videoPath, uint8_t pixelThreshold,
                                                                                    ProgressCallback onProgress, double maxIntervalSeconds,
                                                                                    double sensitivity, std::stop_token stopToken) const
{
    CaptureStages stages = standardStages(pixelThreshold, maxIntervalSeconds, sensitivity);
    QCoro::Task<QList<CapturedScreenshot>> run = captureScreenshots(videoPath, onProgress, stages, stopToken);
    co_return co_await std::move(run);
}

QCoro::Task<QList<CapturedScreenshot>> ScreenshotCaptureService::captureScreenshots(QString videoPath, ProgressCallback onProgress,
                                                                                    CaptureStages stages, std::stop_token stopToken) const
{
    QCoro::Task<QString> preparing = stages.workingFile(videoPath, onProgress);
    const QString workingPath = co_await std::move(preparing);
    // A temporary copy is removed on every way out of the run.
    std::exception_ptr failure;
    QList<CapturedScreenshot> kept;
    try {
        QCoro::Task<QList<CapturedScreenshot>> capturing = captureFrom(workingPath, onProgress, stages, stopToken);
        kept = co_await std::move(capturing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a path that differs from the input is a copy of this run's own making.
    if (workingPath != videoPath)
        CaptureCopyFolders::remove(workingPath);
    if (failure)
        std::rethrow_exception(failure);
    co_return kept;
}

QCoro::Task<QList<CapturedScreenshot>> ScreenshotCaptureService::captureFrom(QString workingPath, ProgressCallback onProgress, CaptureStages stages,
                                                                             std::stop_token stopToken) const
{
    auto report = [onProgress](const QString& text, double fraction) {
        if (onProgress)
            onProgress(text, fraction);
    };
    // Cancellation is checked before each costly step: the duration load, the scan and phase 2.
    if (stopToken.stop_requested())
        throw ScreenshotCaptureError::cancelled();

    // Opening the asset to read its duration runs on a background worker, not on the calling
    // thread.
    QFuture<MediaResult<double>> loading = QtConcurrent::run(&BackgroundWorkPool::shared(), [workingPath]() -> MediaResult<double> {
        MediaResult<MediaAsset> asset = MediaAsset::open(workingPath);
        if (!asset)
            return asset.error();
        return asset.value().durationSeconds();
    });
    const MediaResult<double> duration = co_await loading;
    if (!duration)
        throw ScreenshotCaptureError::fromMedia(duration.error());
    const double durationSeconds = duration.value();
    // The test also catches NaN, so a zero or unreadable length gives an empty result instead of
    // an error.
    if (!(durationSeconds > 0))
        co_return QList<CapturedScreenshot>();

    if (stopToken.stop_requested())
        throw ScreenshotCaptureError::cancelled();

    report(QString::fromUtf8("Scanning for scene changes\u2026"), 0);
    // The scan fills 0 to 0.6 of the progress and phase 2 fills 0.6 to 1. For example, a scan at
    // 50% reports 0.3.
    QCoro::Task<QList<ScenePick>> scanning = stages.findSceneChanges(
        workingPath, durationSeconds,
        [report](double fraction) { report(QString::fromUtf8("Scanning\u2026 ") + wholePercent(fraction) + QStringLiteral("%"), 0.6 * fraction); },
        stopToken);
    const QList<ScenePick> picked = co_await std::move(scanning);

    if (stopToken.stop_requested())
        throw ScreenshotCaptureError::cancelled();

    const qsizetype pickCount = picked.size();
    report(QStringLiteral("Capturing ") + QString::number(pickCount) + QStringLiteral(" screenshot") + plural(pickCount) + QString::fromUtf8("\u2026"),
           0.6);

    QList<CapturedScreenshot> kept;
    if (pickCount > 0) {
        // Phase 2: at most four children at once; each finished child starts
        // the next. Completions arrive on this thread, one at a time.
        struct Phase
        {
            QList<FrameResult> results;
            qsizetype nextIndex = 0;
            QPromise<void> done;
            std::function<void(qsizetype)> start;
        };
        auto phase = std::make_shared<Phase>();
        phase->done.start();
        // This is the first batch of children. For example, with 10 picks and a limit of 4,
        // indices 0 to 3 start now, and each completion starts the next until index 9 has started.
        const qsizetype width = std::min<qsizetype>(pickCount, maximumConcurrentCaptures);
        std::weak_ptr<Phase> weakPhase = phase;
        // Each child gets its own copies of the stages and picks, and runs captureFrame at
        // background priority with one processor claimed.
        phase->start = [weakPhase, stages, workingPath, picked, durationSeconds, pickCount, report](qsizetype index) {
            QFuture<FrameResult> child = QtConcurrent::run(&capturePool(), [stages, workingPath, picked, durationSeconds, index] {
                ThreadPriority::moveCurrentThreadToBackground();
                const ComputeThreadBudget::Claim processor(1);
                return stages.captureFrame(workingPath, int(index), picked[index], durationSeconds);
            });
            // Completions run on the application object's thread, one at a time, so the results
            // and nextIndex need no lock.
            child.then(QCoreApplication::instance(), [weakPhase, pickCount, report](FrameResult result) {
                std::shared_ptr<Phase> phase = weakPhase.lock();
                if (!phase)
                    return;
                phase->results.append(std::move(result));
                const double fraction = double(phase->results.size()) / double(pickCount);
                report(QString::fromUtf8("Capturing screenshots\u2026 ") + wholePercent(fraction) + QStringLiteral("%"), 0.6 + 0.4 * fraction);
                // A completion first starts the next child. done finishes only when every result
                // has arrived, not when the last child has started.
                if (phase->nextIndex < pickCount) {
                    const qsizetype next = phase->nextIndex++;
                    phase->start(next);
                } else if (phase->results.size() == pickCount) {
                    phase->done.finish();
                }
            });
        };
        while (phase->nextIndex < width) {
            const qsizetype index = phase->nextIndex++;
            phase->start(index);
        }
        QFuture<void> allDone = phase->done.future();
        co_await allDone;

        // Results arrive in completion order; sorting by index restores the order of the picks.
        std::sort(phase->results.begin(), phase->results.end(), [](const FrameResult& first, const FrameResult& second) {
            return first.index < second.index;
        });
        int decodeFailures = 0;
        int dark = 0;
        for (FrameResult& result : phase->results) {
            switch (result.kind) {
            case FrameResult::Kind::captured:
                // A captured result carries its screenshot; the check only guards the optional.
                if (result.screenshot)
                    kept.append(std::move(*result.screenshot));
                break;
            case FrameResult::Kind::decodeFailed:
                ++decodeFailures;
                break;
            case FrameResult::Kind::black:
                ++dark;
                break;
            }
        }
        // Clearing start drops the copies of the stages and picks that it captured.
        phase->start = nullptr;
        log(QString::fromUtf8("[screenshots] Phase 2 complete: %1/%2 kept \u2014 %3 decode failures, %4 too dark")
                .arg(kept.size())
                .arg(pickCount)
                .arg(decodeFailures)
                .arg(dark));
    }

    report(QStringLiteral("Captured ") + QString::number(kept.size()) + QStringLiteral(" screenshot") + plural(kept.size()) + QStringLiteral("."), 1.0);
    co_return kept;
}

// The result starts as decodeFailed, and each early return keeps that kind.
ScreenshotCaptureService::FrameResult ScreenshotCaptureService::captureFrame(const QString& path, int index, ScenePick pick, double durationSeconds)
{
    FrameResult result;
    result.index = index;
    result.timeSeconds = pick.timeSeconds;
    result.kind = FrameResult::Kind::decodeFailed;
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
    if (!reader)
        return result;
    // The window scan keeps the full-size frame of its best candidate: that
    // frame is the one asked for at the best time (the first frame from
    // that time on, well within the 0.25 s allowed after it), so the video
    // is decoded once per pick.
    SharpestFrameSearch search(windowCount, pick.timeSeconds, durationSeconds, windowStepSeconds, pick.route);
    // windowScan returns a frame only when a candidate with a frame became the best. Otherwise the
    // best time is decoded again below.
    std::optional<DecodedVideoFrame> best = windowScan(reader.value(), search, fullFrameMaximum);
    if (!best) {
        // The fallback takes a frame from the best time up to 0.25 s after it, never one before
        // it.
        MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(search.bestTimeSeconds(), FrameTolerance{0, 0.25}, fullFrameMaximum);
        if (!frame)
            return result;
        best = std::move(frame).value();
    }
    // The timestamp is the time of the frame actually decoded, which may differ from the pick.
    result.timeSeconds = best->timeSeconds;
    // A frame judged black is counted and dropped instead of kept.
    if (isBlack(best->image)) {
        result.kind = FrameResult::Kind::black;
        return result;
    }
    result.kind = FrameResult::Kind::captured;
    // The display image shares the frame's pixels.
    result.screenshot = CapturedScreenshot{QUuid::createUuid(), best->image, best->image, best->timeSeconds};
    return result;
}

// --- codec probe and H.264 copies ------------------------------------------

ScreenshotCaptureService::CodecProbe ScreenshotCaptureService::probeCodec(const QString& path)
{
    // A file that does not open gives the default probe, without a subtype, so callers skip
    // transcoding.
    CodecProbe probe;
    MediaResult<MediaAsset> asset = MediaAsset::open(path);
    if (!asset)
        return probe;
    probe.videoTrackCount = int(asset.value().videoStreams().size());
    probe.subtype = VideoFrameReader::codecSubtype(asset.value());
    // The count is derived from the subtype: 1 when one was found, otherwise 0.
    probe.formatDescriptionCount = probe.subtype ? 1 : 0;
    return probe;
}

bool ScreenshotCaptureService::isAcceptedCodec(uint32_t subtype)
{
    // These are the four-character codes of H.264 and HEVC that are used as they are.
    static const QByteArrayList accepted{"avc1", "avc3", "hev1", "hvc1"};
    return accepted.contains(fourCCText(subtype).toLatin1());
}

QString ScreenshotCaptureService::fourCCText(uint32_t subtype)
{
    QString text;
    // The bytes are read from the top byte down, so 'h','v','c','1' packed in that order gives
    // "hvc1". Any byte of 0x80 or above switches the whole result to the hex form.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t byte = uint8_t(subtype >> shift);
        if (byte >= 0x80)
            return QStringLiteral("0x") + QString::number(subtype, 16);
        text.append(QChar(byte));
    }
    return text;
}

QStringList ScreenshotCaptureService::transcodeArguments(const QString& inputPath, const QString& outputPath)
{
    // -nostdin keeps ffmpeg from reading input. The file-only protocol list and the "file:"
    // prefixes make both paths local files even when they contain a colon. -y overwrites the
    // output, and the audio is copied unchanged.
    return {QStringLiteral("-nostdin"),
            QStringLiteral("-protocol_whitelist"),
            QStringLiteral("file"),
            QStringLiteral("-i"),
            QStringLiteral("file:") + QFileInfo(inputPath).absoluteFilePath(),
            QStringLiteral("-c:v"),
            QStringLiteral("libx264"),
            QStringLiteral("-preset"),
            QStringLiteral("veryfast"),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"),
            QStringLiteral("-b:v"),
            QStringLiteral("8M"),
            QStringLiteral("-c:a"),
            QStringLiteral("copy"),
            QStringLiteral("-y"),
            QStringLiteral("file:") + QFileInfo(outputPath).absoluteFilePath()};
}

QString ScreenshotCaptureService::playerCopyPath(const QString& videoPath)
{
    return PlayerCopy::pathFor(videoPath);
}

QCoro::Task<std::optional<QString>> ScreenshotCaptureService::runFFmpeg(QString ffmpegPath, QString inputPath, QString outputPath,
                                                                        QString exitText) const
{
    // The process is owned across the co_await, so it stays alive until it finishes.
    auto process = std::make_unique<QProcess>();
    process->setProgram(ffmpegPath);
    process->setArguments(transcodeArguments(inputPath, outputPath));
    // An encoder left running by a killed program would go on writing a copy.
    ToolProcess::prepareEndingWithProgram(*process);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    // A process that fails to start is reported as text built from QProcess's error, the same way
    // as a failed exit.
    if (!process->waitForStarted(-1)) {
        co_return QStringLiteral("Error Domain=QProcess Code=%1 \"%2\"").arg(int(process->error())).arg(process->errorString());
    }
    // finished is awaited only while the process is running, because a process that has already
    // ended will not emit it again.
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(process.get(), &QProcess::finished);
    // A crash has no exit status of its own; it is told as status -1.
    const int status = process->exitStatus() == QProcess::CrashExit ? -1 : process->exitCode();
    // nullopt means success; any text describes the failure.
    if (status == 0)
        co_return std::nullopt;
    const QString code = QString::number(status);
    // For example, exit code 1 with "ffmpeg exited " gives: Error Domain=ScreenshotCapture Code=1
    // "ffmpeg exited 1".
    co_return QStringLiteral("Error Domain=ScreenshotCapture Code=") + code + QStringLiteral(" \"") + exitText + code + QStringLiteral("\"");
}

QCoro::Task<QString> ScreenshotCaptureService::transcodeToH264IfNeeded(QString videoPath, ProgressCallback onProgress) const
{
    QFuture<CodecProbe> probing = QtConcurrent::run(&BackgroundWorkPool::shared(), [videoPath] { return probeCodec(videoPath); });
    const CodecProbe probe = co_await probing;
    log(QString::fromUtf8("[screenshots] codec probe \u2192 %1 video track(s), %2 format desc(s) \u2014 file: %3")
            .arg(probe.videoTrackCount)
            .arg(probe.formatDescriptionCount)
            .arg(QFileInfo(videoPath).fileName()));
    // Without a subtype the codec is unknown, and the original file is used as it is.
    if (!probe.subtype) {
        log(QString::fromUtf8("[screenshots] codec probe: no format descriptions found \u2014 cannot detect codec; skipping transcode (will attempt decode as-is)"));
        co_return videoPath;
    }
    const QString fourCC = fourCCText(*probe.subtype);
    log(QStringLiteral("[screenshots] detected codec FourCC: '%1' (0x%2)").arg(fourCC, QString::number(*probe.subtype, 16)));
    if (isAcceptedCodec(*probe.subtype)) {
        log(QString::fromUtf8("[screenshots] codec is H.264/HEVC \u2014 no transcode needed"));
        co_return videoPath;
    }

    // If ffmpeg is not found, one install is attempted and ffmpeg is looked up again.
    std::optional<QString> ffmpeg = tools().locateFFmpeg();
    if (!ffmpeg) {
        if (onProgress)
            onProgress(QString::fromUtf8("Installing ffmpeg for screenshot capture\u2026"), 0);
        QCoro::Task<> installing = tools().ensureFFmpeg();
        co_await std::move(installing);
        ffmpeg = tools().locateFFmpeg();
    }
    // Every failure from here on returns the original path. The capture then tries to decode it as
    // it is, and no error is raised.
    if (!ffmpeg) {
        log(QString::fromUtf8("[screenshots] codec '%1' not H.264/HEVC; ffmpeg unavailable \u2014 AVAssetImageGenerator will likely return nil frames").arg(fourCC));
        co_return videoPath;
    }
    log(QString::fromUtf8("[screenshots] codec '%1' \u2014 transcoding to H.264 via the libx264 encoder for reliable frame extraction").arg(fourCC));
    if (onProgress)
        onProgress(QString::fromUtf8("Converting video format for screenshot capture\u2026"), 0);

    // The copy lives in a work folder of its own in the temporary folder.
    QString folderFailure;
    // On success the folder is handed to CaptureCopyFolders::keep together with the copy, and
    // captureScreenshots later removes it through CaptureCopyFolders::remove.
    std::unique_ptr<TemporaryWorkFolder> copyFolder =
        TemporaryWorkFolder::create(QLatin1String(TemporaryWorkFolder::capturePrefix), &folderFailure);
    if (!copyFolder) {
        log(QString::fromUtf8("[screenshots] transcode failed (no work folder: %1) \u2014 using original file").arg(folderFailure));
        co_return videoPath;
    }
    const QString copyPath = copyFolder->filePath(QStringLiteral("vellumark_h264_") + uuidText(QUuid::createUuid()) + QStringLiteral(".mp4"));
    QCoro::Task<std::optional<QString>> transcoding = runFFmpeg(*ffmpeg, videoPath, copyPath, QStringLiteral("ffmpeg transcode exited "));
    const std::optional<QString> failure = co_await std::move(transcoding);
    if (!failure) {
        log(QString::fromUtf8("[screenshots] transcode complete \u2192 ") + QFileInfo(copyPath).fileName());
        CaptureCopyFolders::keep(copyPath, std::move(copyFolder));
        co_return copyPath;
    }
    log(QString::fromUtf8("[screenshots] transcode failed (%1) \u2014 using original file").arg(*failure));
    // Whatever ffmpeg left of the copy is removed before the original is returned.
    QFile::remove(copyPath);
    co_return videoPath;
}

QCoro::Task<QString> ScreenshotCaptureService::ensurePlayableFile(QString videoPath, std::function<void(const QString&)> onStatus) const
{
    QFuture<CodecProbe> probing = QtConcurrent::run(&BackgroundWorkPool::shared(), [videoPath] { return probeCodec(videoPath); });
    const CodecProbe probe = co_await probing;
    // Nothing is done when the codec is unknown or already accepted.
    if (!probe.subtype || isAcceptedCodec(*probe.subtype))
        co_return videoPath;
    const QString fourCC = fourCCText(*probe.subtype);
    log(QStringLiteral("[player] codec '%1' needs transcode for AVPlayer").arg(fourCC));
    QCoro::Task<PlayerCopyOutcome> copying = makePlayerCopy(videoPath, onStatus);
    const PlayerCopyOutcome outcome = co_await std::move(copying);
    // Without a copy the original is played.
    if (!outcome.copyPath)
        co_return videoPath;
    if (outcome.origin == PlayerCopyOutcome::Origin::made) {
        // Only a video the application downloaded itself is replaced by its
        // copy; a file of the user's own is never deleted.
        const QString downloads = QFileInfo(tools().downloadsFolder()).canonicalFilePath();
        const QString original = QFileInfo(videoPath).canonicalFilePath();
        // Canonical paths resolve links and "..". The appended "/" keeps a folder named
        // "Downloads2" from counting as inside "Downloads". An empty canonical path (a missing
        // entry) never counts as downloaded.
        const bool downloaded = !downloads.isEmpty() && !original.isEmpty() && original.startsWith(downloads + QLatin1Char('/'));
        if (downloaded) {
            QFile::remove(videoPath);
            log(QStringLiteral("[player] transcode complete; original VP9/AV1 file removed"));
        } else {
            log(QStringLiteral("[player] transcode complete; original kept"));
        }
    }
    co_return *outcome.copyPath;
}

QCoro::Task<ScreenshotCaptureService::PlayerCopyOutcome> ScreenshotCaptureService::copyForPlayer(QString videoPath) const
{
    log(QStringLiteral("[player] the player cannot play %1 \u2014 making its H.264 copy").arg(QFileInfo(videoPath).fileName()));
    QCoro::Task<PlayerCopyOutcome> copying = makePlayerCopy(videoPath, {});
    const PlayerCopyOutcome outcome = co_await std::move(copying);
    co_return outcome;
}

QCoro::Task<ScreenshotCaptureService::PlayerCopyOutcome> ScreenshotCaptureService::makePlayerCopy(
    QString videoPath, std::function<void(const QString&)> onStatus) const
{
    // If ffmpeg is still missing after the install attempt, the outcome is converterMissing with
    // no copy path.
    std::optional<QString> ffmpeg = tools().locateFFmpeg();
    if (!ffmpeg) {
        QCoro::Task<> installing = tools().ensureFFmpeg();
        co_await std::move(installing);
        ffmpeg = tools().locateFFmpeg();
    }
    if (!ffmpeg) {
        log(QString::fromUtf8("[player] ffmpeg unavailable \u2014 cannot transcode for AVPlayer"));
        co_return PlayerCopyOutcome{std::nullopt, QStringLiteral("ffmpeg is not available to convert the video."),
                                    PlayerCopyOutcome::Origin::made, PlayerCopyOutcome::Failure::converterMissing};
    }
    const QString copyPath = playerCopyPath(videoPath);
    const QString partialPath = PlayerCopy::partialPathFor(videoPath);
    // The check opens the copy and may remove files, so it runs on a background worker.
    QFuture<PlayerCopyCheck> checking = QtConcurrent::run(&BackgroundWorkPool::shared(), [copyPath, partialPath] { return checkPlayerCopy(copyPath, partialPath); });
    const PlayerCopyCheck check = co_await checking;
    if (check == PlayerCopyCheck::usable) {
        log(QStringLiteral("[player] H.264 version already exists at ") + QFileInfo(copyPath).fileName());
        // Found, not made: nothing more is done to the original.
        co_return PlayerCopyOutcome{copyPath, QString(), PlayerCopyOutcome::Origin::alreadyThere};
    }
    if (check == PlayerCopyCheck::removedUnreadable)
        log(QString::fromUtf8("[player] H.264 version at %1 does not open \u2014 making it again").arg(QFileInfo(copyPath).fileName()));
    if (onStatus)
        onStatus(QString::fromUtf8("Converting video format\u2026"));
    log(QString::fromUtf8("[player] transcoding %1 \u2192 %2").arg(QFileInfo(videoPath).fileName(), QFileInfo(copyPath).fileName()));
    // Written under its partial name and renamed once the encoder has
    // finished, so that a copy cut short is never taken for a finished one.
    QCoro::Task<std::optional<QString>> transcoding = runFFmpeg(*ffmpeg, videoPath, partialPath, QStringLiteral("ffmpeg exited "));
    std::optional<QString> failure = co_await std::move(transcoding);
    // A failed ffmpeg run is notConvertible. A rename failure below turns the outcome into
    // notSaved.
    PlayerCopyOutcome::Failure failureKind = failure ? PlayerCopyOutcome::Failure::notConvertible : PlayerCopyOutcome::Failure::none;
    if (!failure) {
        std::error_code status;
        // The rename puts the finished copy under its final name, replacing a copy already there.
        std::filesystem::rename(fileSystemPath(partialPath), fileSystemPath(copyPath), status);
        if (status) {
            failure = QStringLiteral("%1 could not be renamed: %2").arg(QFileInfo(partialPath).fileName(), QString::fromStdString(status.message()));
            failureKind = PlayerCopyOutcome::Failure::notSaved;
        }
    }
    if (failure) {
        log(QString::fromUtf8("[player] transcode failed: %1 \u2014 keeping original").arg(*failure));
        // The partial file is removed after either kind of failure.
        QFile::remove(partialPath);
        co_return PlayerCopyOutcome{std::nullopt, *failure, PlayerCopyOutcome::Origin::made, failureKind};
    }
    co_return PlayerCopyOutcome{copyPath, QString()};
}

// --- frame analysis ----------------------------------------------------------

std::vector<uint8_t> ScreenshotCaptureService::grayscalePixels(const QImage& image, int width, int height)
{
    // A non-positive size gives an empty bitmap.
    if (width <= 0 || height <= 0)
        return {};
    return GreyImage::packedPixels(image, QSize(width, height));
}

// The result is the share of positions that differ by more than the threshold. With threshold 20,
// values 100 and 125 count as different, while 100 and 120 do not. Empty inputs or inputs of
// different sizes give 0.
double ScreenshotCaptureService::pixelDifferenceRatio(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, uint8_t threshold)
{
    if (first.empty() || first.size() != second.size())
        return 0;
    size_t differing = 0;
    for (size_t position = 0; position < first.size(); ++position) {
        const int difference = int(first[position]) - int(second[position]);
        differing += size_t((difference < 0 ? -difference : difference) > int(threshold));
    }
    return double(differing) / double(first.size());
}

uint64_t ScreenshotCaptureService::differenceHash(const QImage& image)
{
    // The picture is reduced to 9 × 8, so each row gives 8 comparisons between neighbours and the
    // hash has 64 bits. Bit row × 8 + column is set when the left pixel is brighter.
    const std::vector<uint8_t> pixels = grayscalePixels(image, 9, 8);
    uint64_t hash = 0;
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            if (pixels[size_t(row * 9 + column)] > pixels[size_t(row * 9 + column + 1)])
                hash |= uint64_t(1) << (row * 8 + column);
        }
    }
    return hash;
}

int ScreenshotCaptureService::hammingDistance(uint64_t first, uint64_t second)
{
    // The result is the number of differing bits, from 0 to 64.
    return std::popcount(first ^ second);
}

double ScreenshotCaptureService::wordOverlap(const QSet<QString>& first, const QSet<QString>& second)
{
    // Two empty sets count as identical. When only one is empty, the result is 0. For example,
    // {a,b,c} and {b,c,d} share 2 of 4 words, giving 0.5.
    if (first.isEmpty() && second.isEmpty())
        return 1.0;
    const qsizetype common = QSet<QString>(first).intersect(second).size();
    const qsizetype all = first.size() + second.size() - common;
    return double(common) / double(all);
}

QSet<QString> ScreenshotCaptureService::recognizedWords(const QList<RecognizedTextLine>& lines, float minimumConfidence)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QSet<QString> words;
    for (const RecognizedTextLine& line : lines) {
        // Lines below the confidence are skipped. Words are lower-cased, split at whitespace, and
        // kept only with more than two characters, so "is" is dropped and "the" is kept.
        if (line.confidence < minimumConfidence)
            continue;
        for (const QString& piece : line.text.toLower().split(whitespace, Qt::SkipEmptyParts)) {
            if (graphemeCount(piece) > 2)
                words.insert(piece);
        }
    }
    return words;
}

QSet<QString> ScreenshotCaptureService::recognizedWords(const QImage& image, float minimumConfidence)
{
    return recognizedWords(TextRecognizer::recognizeLines(image), minimumConfidence);
}

bool ScreenshotCaptureService::isTextSlide(const QList<double>& topEdges, const std::function<float(qsizetype index)>& confidenceOf)
{
    // A box counts when its confidence is above 0.2 and there are at least
    // two such boxes, else when it is above 0.5; the picture is a text slide
    // when a counting box reaches up to 0.3. Taken from the top down, the
    // first line above 0.5 that reaches 0.3 settles it, and so do two above
    // 0.2 of which one reaches 0.3; once the lines left all end below 0.3,
    // they can only settle it when such a likely line was already seen.
    QList<qsizetype> order(topEdges.size());
    // Line indices are sorted by top edge, largest first, and ties keep their original order. For
    // example, edges [0.8, 0.1] with confidences [0.3, 0.6] gives true at the second line: two
    // lines above 0.2, one of which reaches 0.3.
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype first, qsizetype second) { return topEdges[first] > topEdges[second]; });
    int likelyCount = 0;
    bool likelyReachesUp = false;
    for (const qsizetype index : order) {
        const bool reachesUp = topEdges[index] >= 0.3;
        // The order is descending, so every line after this one also ends below 0.3.
        if (!reachesUp && !likelyReachesUp)
            return false;
        const float confidence = confidenceOf(index);
        if (confidence > 0.5f && reachesUp)
            return true;
        if (confidence > 0.2f) {
            ++likelyCount;
            likelyReachesUp = likelyReachesUp || reachesUp;
            if (likelyCount >= 2 && likelyReachesUp)
                return true;
        }
    }
    return false;
}

bool ScreenshotCaptureService::isTextSlide(const QList<RecognizedTextLine>& lines)
{
    QList<double> topEdges;
    for (const RecognizedTextLine& line : lines)
        topEdges.append(line.topEdge());
    return isTextSlide(topEdges, [&lines](qsizetype index) { return lines[index].confidence; });
}

bool ScreenshotCaptureService::isTextSlide(const DetectedTextLines& lines)
{
    QList<double> topEdges;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        // Each box's top edge is taken as y plus height.
        const QRectF box = lines.boundingBox(index);
        topEdges.append(box.y() + box.height());
    }
    // Confidences are requested one line at a time in the sorted order, so lines after an early
    // return are never read.
    return isTextSlide(topEdges, [&lines](qsizetype index) { return lines.read(index).confidence; });
}

bool ScreenshotCaptureService::isTextSlide(const QImage& image)
{
    // Slide titles are found at a fraction of the cost on the picture
    // scaled down; a picture in which that finds no slide is analysed again
    // at its own size, for smaller text.
    if (isTextSlide(TextRecognizer::detectLines(image, coarseLayoutScale)))
        return true;
    return isTextSlide(TextRecognizer::detectLines(image));
}

double ScreenshotCaptureService::sharpness(const std::vector<uint8_t>& grey, int width, int height)
{
    return laplacianVariance(grey, width, height);
}

double ScreenshotCaptureService::sharpness(const QImage& image)
{
    const int width = image.width();
    const int height = image.height();
    // A picture too small to have an interior scores 0 without being converted.
    if (width < 3 || height < 3)
        return 0;
    return laplacianVariance(grayscalePixels(image, width, height), width, height);
}

double ScreenshotCaptureService::sharpestFrameTime(const QString& path, int count, double startSeconds, double endSeconds, double stepSeconds,
                                                   SceneChangeRoute route)
{
    SharpestFrameSearch search(count, startSeconds, endSeconds, stepSeconds, route);
    // With no candidates the search's best time is returned without opening the file.
    if (search.candidates().isEmpty())
        return search.bestTimeSeconds();
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
    if (reader)
        windowScan(reader.value(), search, search.frameSize());
    return search.bestTimeSeconds();
}

std::optional<DecodedVideoFrame> ScreenshotCaptureService::windowScan(VideoFrameReader& reader, SharpestFrameSearch& search, QSize maximumSize)
{
    const QList<SharpestFrameSearch::Candidate>& candidates = search.candidates();
    std::optional<DecodedVideoFrame> best;
    if (candidates.isEmpty())
        return best;
    QList<double> times;
    for (const SharpestFrameSearch::Candidate& candidate : candidates)
        times.append(candidate.timeSeconds);
    // Frames are taken from each candidate time up to the search's tolerance after it, never
    // before it.
    reader.scan(times, FrameTolerance{0, search.toleranceAfterSeconds()}, maximumSize,
                [&](int index, double, std::optional<DecodedVideoFrame> frame) {
                    // A frame is kept only when its candidate changed the best index. A false from
                    // add ends the reader's scan early.
                    const int bestBefore = search.bestCandidateIndex();
                    const bool goOn = search.add(candidates[index], frame ? std::optional<QImage>(frame->image) : std::nullopt);
                    if (frame && search.bestCandidateIndex() != bestBefore)
                        best = std::move(frame);
                    return goOn;
                });
    return best;
}

bool ScreenshotCaptureService::isBlack(const QImage& image)
{
    // The frame is reduced to 32 × 18 = 576 grey values. A sum below 2304 means their mean is
    // below 4.
    const std::vector<uint8_t> pixels = grayscalePixels(image, 32, 18);
    uint64_t sum = 0;
    for (uint8_t value : pixels)
        sum += value;
    return sum < 2304;
}

bool ScreenshotCaptureService::isBlurry(const QImage& image, bool /*byRegion*/)
{
    // The whole-frame test serves both settings of byRegion.
    return laplacianVariance(grayscalePixels(image, 320, 180), 320, 180) < 250;
}

// --- scene-change sampling ---------------------------------------------------

QList<double> ScreenshotCaptureService::sampleTimes(double durationSeconds)
{
    QList<double> times;
    // The times start at 0 and step by sampleIntervalSeconds while they are at most the duration,
    // so the end is included only when a step lands on it.
    for (double time = 0; time <= durationSeconds; time += sampleIntervalSeconds)
        times.append(time);
    return times;
}

QCoro::Task<QList<ScenePick>> ScreenshotCaptureService::findSceneChanges(QString path, double durationSeconds, uint8_t pixelThreshold,
                                                                         double maxIntervalSeconds, double sensitivity,
                                                                         std::function<void(double)> onProgress, std::stop_token stopToken) const
{
    QFuture<ScanOutcome> scanning = QtConcurrent::run(&scanPool(), [path, durationSeconds, pixelThreshold, maxIntervalSeconds, sensitivity,
                                                                     onProgress, stopToken] {
        // The decoder's own threads start from this one and follow it.
        ThreadPriority::moveCurrentThreadToBackground();
        return runSceneScan(path, durationSeconds, pixelThreshold, maxIntervalSeconds, sensitivity, onProgress, stopToken);
    });
    ScanOutcome outcome = co_await scanning;
    // A cancelled scan is raised as the same error as a cancellation between phases.
    if (outcome.cancelled)
        throw ScreenshotCaptureError::cancelled();
    // The scanner's closing lines are logged here, after the worker has finished.
    for (const QString& line : outcome.closingLines)
        log(line);
    co_return outcome.picks;
}

// --- screenshot files --------------------------------------------------------

QString ScreenshotCaptureService::screenshotFileName(int index, double timeSeconds)
{
    // "%04d_%.2f.jpg", with a point as the decimal separator under any
    // locale.
    char time[64];
    // to_chars ignores the locale. For example, index 7 at 7.5 s gives "0007_7.50.jpg".
    const auto written = std::to_chars(time, time + sizeof time, timeSeconds, std::chars_format::fixed, 2);
    // If the conversion fails, the name uses "0.00" for the time.
    const QString timeText = written.ec == std::errc() ? QString::fromLatin1(time, int(written.ptr - time)) : QStringLiteral("0.00");
    return QStringLiteral("%1_%2.jpg").arg(index, 4, 10, QLatin1Char('0')).arg(timeText);
}

// For example, "0007_7.50.jpg" gives the base "0007_7.50", the number "7.50" and the time 7.5. A
// name without an underscore, or with anything other than one whole number after it, gives 0.
double ScreenshotCaptureService::timeFromFileName(const QString& fileName)
{
    const QFileInfo info(fileName);
    QString base = info.completeBaseName();
    // Split at the first underscore, empty pieces dropped.
    while (base.startsWith(QLatin1Char('_')))
        base.remove(0, 1);
    const qsizetype separator = base.indexOf(QLatin1Char('_'));
    if (separator < 0)
        return 0;
    // The rest must parse as one number, so "0001_2.00_x" gives 0. Characters outside Latin-1
    // become '?' and also fail.
    const QByteArray number = base.mid(separator + 1).toLatin1();
    if (number.isEmpty())
        return 0;
    double value = 0;
    const char* end = number.constData() + number.size();
    const auto [position, error] = std::from_chars(number.constData(), end, value);
    if (error != std::errc() || position != end)
        return 0;
    return value;
}

QString ScreenshotCaptureService::screenshotFolder(const QUuid& lectureID)
{
    return AppPaths::screenshotsDirectory() + QLatin1Char('/') + uuidText(lectureID);
}

QString ScreenshotCaptureService::fallbackFolder(const QUuid& lectureID)
{
    // The fallback uses the same upper-case folder name as the main screenshots folder.
    return AppPaths::localBase() + QStringLiteral("/screenshots/") + uuidText(lectureID);
}

QStringList ScreenshotCaptureService::writeScreenshots(const QList<CapturedScreenshot>& screenshots, const QString& folder)
{
    std::error_code status;
    // The folder is replaced as a whole: any entry with its name, even a link, is removed before
    // it is created again.
    if (existsOrIsLink(folder)) {
        std::filesystem::remove_all(fileSystemPath(folder), status);
        if (status)
            throw ScreenshotCaptureError::writeFailure(status.value(), folder);
    }
    std::filesystem::create_directories(fileSystemPath(folder), status);
    if (status)
        throw ScreenshotCaptureError::writeFailure(status.value(), folder);

    QStringList written;
    for (qsizetype index = 0; index < screenshots.size(); ++index) {
        const CapturedScreenshot& screenshot = screenshots[index];
        // Files are named by their position in the list, so after a save their zero-padded names
        // sort in list order.
        const QString path = folder + QLatin1Char('/') + screenshotFileName(int(index), screenshot.timestamp);
        QByteArray data;
        // A damaged file that was read is written back byte for byte. One that could not be read
        // at all stops the whole save.
        if (screenshot.unreadableFile) {
            // A saved file that could not be read goes back as it was.
            if (!screenshot.unreadableFile->bytes)
                throw ScreenshotCaptureError::unreadableScreenshot(screenshot.unreadableFile->fileName);
            data = *screenshot.unreadableFile->bytes;
        } else {
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setQuality(95);
            // A null image or a failed encoding raises jpegEncodingFailed, with the target path as
            // the detail.
            if (screenshot.image.isNull() || !writer.write(screenshot.image))
                throw ScreenshotCaptureError::jpegEncodingFailed(path);
        }
        writeFile(path, data);
        written.append(path);
    }
    return written;
}

// The new set is written into a hidden sibling and then swapped in, so the folder holds either the
// old set or the new one, never a partial one.
QStringList ScreenshotCaptureService::replaceFolder(const QList<CapturedScreenshot>& screenshots, const QString& folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    std::error_code status;
    // The parent is created first, because the staging sibling is placed inside it.
    std::filesystem::create_directories(fileSystemPath(parent), status);
    if (status)
        throw ScreenshotCaptureError::writeFailure(status.value(), parent);

    const QString staging = hiddenSibling(folder, "saving");
    QStringList written;
    try {
        // If writing fails, the staging folder is removed and the error passes on, leaving the
        // target untouched.
        written = writeScreenshots(screenshots, staging);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }

    const QByteArray stagingName = QFile::encodeName(staging);
    const QByteArray folderName = QFile::encodeName(folder);
    // With no folder present, a plain rename puts the new set in place.
    if (!existsOrIsLink(folder)) {
        if (::rename(stagingName.constData(), folderName.constData()) != 0) {
            const int failure = errno;
            removeQuietly(staging);
            throw ScreenshotCaptureError::writeFailure(failure, folder);
        }
    } else if (::renameat2(AT_FDCWD, stagingName.constData(), AT_FDCWD, folderName.constData(), RENAME_EXCHANGE) == 0) {
        // The staging name now holds the previous set.
        removeQuietly(staging);
    } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // No atomic exchange on this file system: two renames, the old set
        // put back when the second fails.
        const QString previous = hiddenSibling(folder, "previous");
        const QByteArray previousName = QFile::encodeName(previous);
        // The old set first moves aside under a "previous" name. A kill after this step leaves no
        // folder, and recoverInterruptedSaves restores it.
        if (::rename(folderName.constData(), previousName.constData()) != 0) {
            const int failure = errno;
            removeQuietly(staging);
            throw ScreenshotCaptureError::writeFailure(failure, folder);
        }
        if (::rename(stagingName.constData(), folderName.constData()) != 0) {
            const int failure = errno;
            ::rename(previousName.constData(), folderName.constData());
            removeQuietly(staging);
            throw ScreenshotCaptureError::writeFailure(failure, folder);
        }
        removeQuietly(previous);
    } else {
        const int failure = errno;
        removeQuietly(staging);
        throw ScreenshotCaptureError::writeFailure(failure, folder);
    }

    // The files were written under the staging name, so their paths are rebuilt under the final
    // folder.
    QStringList paths;
    for (const QString& path : written)
        paths.append(folder + QLatin1Char('/') + QFileInfo(path).fileName());
    return paths;
}

ScreenshotCaptureService::StagingRecovery ScreenshotCaptureService::recoverInterruptedSaves(const QSet<QUuid>& lectureIDs)
{
    // The pattern accepts only names made by hiddenSibling for a lecture folder: a dot, the
    // upper-case id, the purpose, and 12 lower-case hex digits.
    static const QRegularExpression stagingName(QStringLiteral(
        "^\\.([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\\.(saving|previous)-[0-9a-f]{12}$"));
    QSet<QString> ids;
    for (const QUuid& id : lectureIDs)
        ids.insert(uuidText(id));
    // Both the main folder and the fallback folder are searched; when they are the same, the
    // duplicate is dropped.
    QStringList parents{AppPaths::screenshotsDirectory(), QFileInfo(fallbackFolder(QUuid())).absolutePath()};
    parents.removeDuplicates();

    StagingRecovery recovery;
    for (const QString& parent : std::as_const(parents)) {
        // The staging entries of each of the lectures, by their names.
        QMap<QString, QStringList> saving;
        QMap<QString, QStringList> previous;
        const QStringList entries = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            const QRegularExpressionMatch match = stagingName.match(entry);
            // Entries of lectures not given, and names of any other shape, are left alone.
            if (!match.hasMatch() || !ids.contains(match.captured(1)))
                continue;
            (match.captured(2) == QLatin1String("saving") ? saving : previous)[match.captured(1)].append(entry);
        }
        QSet<QString> touched(saving.keyBegin(), saving.keyEnd());
        touched.unite(QSet<QString>(previous.keyBegin(), previous.keyEnd()));
        for (const QString& id : std::as_const(touched)) {
            const QString folder = parent + QLatin1Char('/') + id;
            QStringList leftovers = saving.value(id) + previous.value(id);
            // When the folder exists, every leftover is removed. When it is missing, only a
            // "previous" folder can be restored, never a "saving" one.
            if (!existsOrIsLink(folder)) {
                // A kill between the two moves: the set moved aside is the
                // last complete one. The latest moved, when there are several.
                std::optional<QString> latest;
                timespec latestChange{};
                for (const QString& name : previous.value(id)) {
                    struct stat info {};
                    const QByteArray path = QFile::encodeName(parent + QLatin1Char('/') + name);
                    // lstat does not follow links, so only real directories are candidates.
                    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
                        continue;
                    // The latest is the one with the newest status-change time, comparing seconds
                    // first and then nanoseconds.
                    if (!latest || info.st_ctim.tv_sec > latestChange.tv_sec
                        || (info.st_ctim.tv_sec == latestChange.tv_sec && info.st_ctim.tv_nsec > latestChange.tv_nsec)) {
                        latest = name;
                        latestChange = info.st_ctim;
                    }
                }
                if (latest
                    && ::rename(QFile::encodeName(parent + QLatin1Char('/') + *latest).constData(),
                                QFile::encodeName(folder).constData())
                           == 0) {
                    // The restored set is taken out of the leftovers, so it is not removed below.
                    leftovers.removeOne(*latest);
                    recovery.restored.append(folder);
                }
            }
            for (const QString& name : std::as_const(leftovers)) {
                const QString path = parent + QLatin1Char('/') + name;
                removeQuietly(path);
                // A path is reported as removed only if it is actually gone afterwards.
                if (!existsOrIsLink(path))
                    recovery.removed.append(path);
            }
        }
    }
    return recovery;
}

QStringList ScreenshotCaptureService::saveScreenshots(const QList<CapturedScreenshot>& screenshots, const QUuid& lectureID) const
{
    try {
        return replaceFolder(screenshots, screenshotFolder(lectureID));
    } catch (const ScreenshotCaptureError& error) {
        // Only the three write-error kinds lead to the fallback folder; an error in the second
        // attempt passes on.
        if (!error.isFallbackWriteError())
            throw;
        const QString fallback = fallbackFolder(lectureID);
        log(QString::fromUtf8("[screenshots] iCloud write failed for %1 \u2014 falling back to local App Support: %2").arg(uuidText(lectureID), fallback));
        return replaceFolder(screenshots, fallback);
    }
}

int ScreenshotCaptureService::savedFileCount(const QUuid& lectureID)
{
    // As loadScreenshots() reads the folder: through no link.
    const QString folder = screenshotFolder(lectureID);
    if (LibraryStore::isLinkReadAsAbsent(folder))
        return 0;
    // Only regular .jpg files are counted, never links.
    return int(QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files | QDir::NoSymLinks).size());
}

QList<CapturedScreenshot> ScreenshotCaptureService::loadScreenshots(const QUuid& lectureID) const
{
    const QString folder = screenshotFolder(lectureID);
    QList<CapturedScreenshot> screenshots;
    // The folder is the lecture's own: a link in its place is never followed.
    if (!existsOrIsLink(folder) || LibraryStore::isLinkReadAsAbsent(folder))
        return screenshots;
    std::error_code status;
    std::filesystem::directory_iterator entries(fileSystemPath(folder), status);
    // A folder that cannot be listed raises readFailure with the system's error number.
    if (status)
        throw ScreenshotCaptureError::readFailure(status.value(), folder);
    QStringList names;
    for (const std::filesystem::directory_entry& entry : entries) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().string()));
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // The extension must be exactly "jpg". Requiring the dot after the first character
        // excludes a name that is only ".jpg".
        if (dot > 0 && name.mid(dot + 1) == QStringLiteral("jpg"))
            names.append(name);
    }
    // Zero-padded indices sort by name in save order: "0002_…" comes before "0010_…".
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        // Each loaded screenshot gets a fresh id, and its time is read from the file name.
        CapturedScreenshot screenshot{QUuid::createUuid(), QImage(), QImage(), timeFromFileName(name)};
        const QString path = folder + QLatin1Char('/') + name;
        const std::optional<QByteArray> bytes = LectureFileCache::read(path);
        if (!bytes) {
            // A link, a pipe, a device or a file over the size limit is
            // nothing a save wrote: it reads as absent (the reader logged it).
            // A picture of ours that cannot be opened is kept and told.
            const QFileInfo entry(path);
            // These entries are skipped. A regular file that cannot be opened is kept without
            // bytes, so a later save raises unreadableScreenshot unless it has been removed.
            if (entry.isSymLink() || !entry.isFile() || entry.size() > LibraryStore::maximumDataFileBytes)
                continue;
            screenshot.unreadableFile = CapturedScreenshot::UnreadableFile{name, QStringLiteral("it cannot be opened"), std::nullopt};
        } else {
            screenshot.image = QImage::fromData(*bytes);
            screenshot.nsImage = screenshot.image;
            // The bytes are kept so that a save writes the damaged file back unchanged.
            if (screenshot.image.isNull())
                screenshot.unreadableFile = CapturedScreenshot::UnreadableFile{name, QStringLiteral("its picture is damaged"), *bytes};
        }
        screenshots.append(screenshot);
    }
    return screenshots;
}

} // namespace vellumark
