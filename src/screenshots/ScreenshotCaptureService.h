#pragma once

#include "platform/media/DecodedVideoFrame.h"
#include "platform/ocr/DetectedTextLines.h"
#include "platform/ocr/RecognizedTextLine.h"
#include "screenshots/CapturedScreenshot.h"
#include "screenshots/ScenePick.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace vellumark {

class SharpestFrameSearch;
class URLDownloadService;
class VideoFrameReader;

// Turns a lecture video into a short, time-ordered list of sharp screenshots,
// one per scene or slide, and keeps them as JPEG files. Holds no state
// between calls; the application uses the shared instance.
//
// The run: make sure the video can be decoded (an H.264 copy made with
// ffmpeg where its codec needs one), scan a 640 × 360 sample every 0.5 s for
// scene changes (phase 1), then fetch the sharpest full-size frame near each
// picked time, at most four at once (phase 2), leaving out frames that fail
// to decode or are black.
class ScreenshotCaptureService
{
public:
    // Status text and overall fraction (0 to 1), called on the GUI thread.
    using ProgressCallback = std::function<void(const QString& text, double fraction)>;

    static ScreenshotCaptureService& shared();
    // The tools (ffmpeg, the downloads folder) come from the download
    // service; without one, from its shared instance.
    explicit ScreenshotCaptureService(URLDownloadService* tools = nullptr);

    // --- capture run ------------------------------------------------------

    // The outcome of phase 2 for one picked time.
    struct FrameResult
    {
        enum class Kind { captured, decodeFailed, black };
        int index = 0;
        // The decoded frame's own time, or the picked time when decoding failed.
        double timeSeconds = 0;
        Kind kind = Kind::decodeFailed;
        std::optional<CapturedScreenshot> screenshot;
    };

    // The stages of a run, replaceable so that tests can drive it.
    struct CaptureStages
    {
        // The file to read frames from: the video or a temporary copy.
        std::function<QCoro::Task<QString>(QString videoPath, ProgressCallback onProgress)> workingFile;
        // Phase 1: the picks in time order, or throws (also when cancelled).
        std::function<QCoro::Task<QList<ScenePick>>(QString path, double durationSeconds, std::function<void(double)> onProgress,
                                                    std::stop_token stopToken)>
            findSceneChanges;
        // One phase-2 child; runs on a worker thread and never throws.
        std::function<FrameResult(QString path, int index, ScenePick pick, double durationSeconds)> captureFrame;
    };
    // The application's stages for the given scan settings.
    CaptureStages standardStages(uint8_t pixelThreshold, double maxIntervalSeconds, double sensitivity) const;

    static constexpr int maximumConcurrentCaptures = 4;
    // The phase-2 children that run at once on this machine: up to four,
    // leaving two processors to the recognizer and the window, at least one.
    static int concurrentCaptureCount();

    // Returns the kept screenshots in the order of the picked times. Throws
    // ScreenshotCaptureError: cancelled (checked before the file is opened,
    // once the duration is known and after phase 1), the media error of a
    // file whose duration cannot be read, and phase 1's errors. A run that
    // keeps nothing is no error; a temporary copy never outlives the run.
    QCoro::Task<QList<CapturedScreenshot>> captureScreenshots(QString videoPath, uint8_t pixelThreshold, ProgressCallback onProgress,
                                                              double maxIntervalSeconds, double sensitivity,
                                                              std::stop_token stopToken = {}) const;
    QCoro::Task<QList<CapturedScreenshot>> captureScreenshots(QString videoPath, ProgressCallback onProgress, CaptureStages stages,
                                                              std::stop_token stopToken = {}) const;

    // One phase-2 child with real decoding: the sharpest time of the window
    // after the picked time (a window that ends where the pick's content
    // changes, see SharpestFrameSearch), then that frame at full size (at
    // most 2560 × 1440, up to 0.25 s after the time).
    static FrameResult captureFrame(const QString& path, int index, ScenePick pick, double durationSeconds);

    // --- codec probe and H.264 copies -------------------------------------

    struct CodecProbe
    {
        int videoTrackCount = 0;
        int formatDescriptionCount = 0;
        std::optional<uint32_t> subtype;
    };
    static CodecProbe probeCodec(const QString& path);
    // H.264 ("avc1", "avc3") and HEVC ("hev1", "hvc1") need no copy.
    static bool isAcceptedCodec(uint32_t subtype);
    // Four ASCII characters, most significant byte first; "0x" and
    // lower-case hexadecimal when a byte is 0x80 or more.
    static QString fourCCText(uint32_t subtype);
    // The ffmpeg arguments of a copy (both paths absolute, read and
    // written as "file:" addresses only).
    static QStringList transcodeArguments(const QString& inputPath, const QString& outputPath);

    // Never throws: the file to read frames from, the video itself or a
    // temporary H.264 copy in the temporary folder.
    QCoro::Task<QString> transcodeToH264IfNeeded(QString videoPath, ProgressCallback onProgress) const;
    // Never throws: a file the player can play, the video itself or a
    // lasting copy "<name>_h264.mp4" beside it. The copy is written under a
    // partial name and renamed once ffmpeg has succeeded; an existing copy
    // is used only when it opens, else it is made again. The original is
    // removed only when it lies in the application's downloads folder.
    QCoro::Task<QString> ensurePlayableFile(QString videoPath, std::function<void(const QString&)> onStatus = {}) const;
    // The same H.264 copy for a file the player reported it cannot play,
    // whatever its codec. The original is always kept. The copy's path, or
    // why none could be made.
    struct PlayerCopyOutcome
    {
        std::optional<QString> copyPath;
        // What went wrong, for the log.
        QString failure;
        // A copy made by this call, or one that was there already.
        enum class Origin { made, alreadyThere };
        Origin origin = Origin::made;
        // What went wrong, for the reader.
        enum class Failure { none, converterMissing, notConvertible, notSaved };
        Failure failureKind = Failure::none;
    };
    QCoro::Task<PlayerCopyOutcome> copyForPlayer(QString videoPath) const;
    static QString playerCopyPath(const QString& videoPath);

    // --- frame analysis ---------------------------------------------------

    // The picture stretched to width × height as packed grey bytes.
    static std::vector<uint8_t> grayscalePixels(const QImage& image, int width, int height);
    // Share of positions whose grey levels differ by more than the threshold;
    // 0 when the first is empty or the lengths differ.
    static double pixelDifferenceRatio(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, uint8_t threshold);
    static uint64_t differenceHash(const QImage& image);
    static int hammingDistance(uint64_t first, uint64_t second);
    // Jaccard index; two empty sets count as identical (1).
    static double wordOverlap(const QSet<QString>& first, const QSet<QString>& second);
    // Lower-cased words longer than two characters of the lines whose
    // confidence is at least the minimum.
    static QSet<QString> recognizedWords(const QImage& image, float minimumConfidence);
    static QSet<QString> recognizedWords(const QList<RecognizedTextLine>& lines, float minimumConfidence);
    // Text detection of the picture: the layout analysis at half the size,
    // and at full size when that finds no slide, each reading only the
    // lines the answer needs (see the test over top edges below).
    static bool isTextSlide(const QImage& image);
    static bool isTextSlide(const QList<RecognizedTextLine>& lines);
    static bool isTextSlide(const DetectedTextLines& lines);
    // The text-slide test over lines of which only the boxes' top edges are
    // known at first: confidenceOf(index) is asked line by line from the
    // top of the picture down, and no more once the answer is certain (a
    // confident line in the upper 70 %, or none left there).
    static bool isTextSlide(const QList<double>& topEdges, const std::function<float(qsizetype index)>& confidenceOf);
    // Variance of the four-neighbour Laplacian of the grey picture.
    static double sharpness(const QImage& image);
    static double sharpness(const std::vector<uint8_t>& grey, int width, int height);
    // The time of the sharpest candidate after start, before the content of
    // a pick of the route changes; decodes with a reader of its own on the
    // calling thread.
    static double sharpestFrameTime(const QString& path, int count, double startSeconds, double endSeconds, double stepSeconds,
                                    SceneChangeRoute route = SceneChangeRoute::visual);
    static bool isBlack(const QImage& image);
    static bool isBlurry(const QImage& image, bool byRegion);

    // --- scene-change sampling --------------------------------------------

    static constexpr double sampleIntervalSeconds = 0.5;
    static QList<double> sampleTimes(double durationSeconds);
    // Phase 1 on worker threads: decoding on one, text detection on a pool
    // ahead of the decisions, which are taken strictly in sample order.
    // onProgress gets the fraction of samples processed, in order, on the
    // GUI thread. Throws ScreenshotCaptureError (cancelled, or the media
    // error of a file that cannot be read).
    QCoro::Task<QList<ScenePick>> findSceneChanges(QString path, double durationSeconds, uint8_t pixelThreshold, double maxIntervalSeconds,
                                                   double sensitivity, std::function<void(double)> onProgress, std::stop_token stopToken = {}) const;

    // --- screenshot files -------------------------------------------------

    // "%04d_%.2f.jpg" in the C locale.
    static QString screenshotFileName(int index, double timeSeconds);
    // The time of a file name "<index>_<seconds>.jpg", 0 when unreadable.
    static double timeFromFileName(const QString& fileName);
    static QString screenshotFolder(const QUuid& lectureID);
    static QString fallbackFolder(const QUuid& lectureID);

    // Replaces the lecture's screenshot folder with the list as JPEG files
    // and returns their paths. The new set is written beside the folder and
    // swapped in whole, so a failed save leaves the previous set as it was.
    // On a write error (no permission, disk full, other) the set goes to the
    // local fallback folder instead. A saved screenshot that could not be
    // read is written with the bytes it was read with; one whose file could
    // not be opened fails the save. Throws ScreenshotCaptureError.
    QStringList saveScreenshots(const QList<CapturedScreenshot>& screenshots, const QUuid& lectureID) const;
    // The lecture's saved screenshots in file-name order, each with a new
    // identifier. A file that cannot be read or decoded stays in the list
    // as a screenshot without a picture that keeps its bytes (see
    // CapturedScreenshot::unreadableFile), which a save writes back as they
    // are. Throws when the folder exists but cannot be listed. A link in
    // place of the folder, or of a file in it, is never followed: it reads
    // as absent, logged once.
    QList<CapturedScreenshot> loadScreenshots(const QUuid& lectureID) const;
    // The number of files "*.jpg" (any case) in the lecture's folder, links
    // left out, as loadScreenshots() reads the folder.
    static int savedFileCount(const QUuid& lectureID);

    // What saves cut short by a kill left beside the lectures' folders, in
    // the screenshots folder and the local fallback folder, set right before
    // any save begins. A save writes the new set to ".<ID>.saving-<12 hex>";
    // without an atomic exchange it first moves the old set to
    // ".<ID>.previous-<12 hex>". For each given lecture whose folder is
    // missing, its latest previous set is put back; then its other staging
    // folders go. Entries of other lectures are left alone.
    struct StagingRecovery
    {
        QStringList restored;
        QStringList removed;
    };
    static StagingRecovery recoverInterruptedSaves(const QSet<QUuid>& lectureIDs);
    // Removes whatever is at the folder, creates it and writes the files.
    static QStringList writeScreenshots(const QList<CapturedScreenshot>& screenshots, const QString& folder);

    // Writes one console line ("[screenshots] ...", "[player] ...") to
    // standard output.
    static void log(const QString& line);

private:
    // Scans the search's candidates with the reader, frames converted within
    // the maximum size; returns the frame of the best candidate, if any.
    static std::optional<DecodedVideoFrame> windowScan(VideoFrameReader& reader, SharpestFrameSearch& search, QSize maximumSize);
    // The run on the file to read frames from.
    QCoro::Task<QList<CapturedScreenshot>> captureFrom(QString workingPath, ProgressCallback onProgress, CaptureStages stages,
                                                       std::stop_token stopToken) const;
    // Writes the set beside the folder, then swaps it in.
    static QStringList replaceFolder(const QList<CapturedScreenshot>& screenshots, const QString& folder);
    URLDownloadService& tools() const;
    QCoro::Task<std::optional<QString>> runFFmpeg(QString ffmpegPath, QString inputPath, QString outputPath, QString exitText) const;
    // Makes (or finds) the player's copy beside the video; the original is left alone.
    QCoro::Task<PlayerCopyOutcome> makePlayerCopy(QString videoPath, std::function<void(const QString&)> onStatus) const;

    URLDownloadService* m_tools = nullptr;
};

} // namespace vellumark
