// One export run: a lecture's folder with page, stylesheet, images and audio,
// and the Markdown file when that is switched on.

#include "export/ExportManager.h"

#include "export/AbbreviatedPath.h"
#include "export/ExportFolderLock.h"
#include "export/ExportFolderRecord.h"
#include "export/MarkdownExportManager.h"
#include "export/SetAsideMedia.h"
#include "library/Lecture.h"
#include "platform/errors/ServiceError.h"
#include "platform/lifetime/SharedInstances.h"
#include "platform/ocr/TextRecognizer.h"
#include "platform/settings/UserDefaults.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include <sched.h>

namespace vellumark {

namespace {

QMutex detectorMutex;

// The workers of the text-slide classification: one per processor this
// process may run on, kept alive so that each keeps its recognition engine
// (costly to load) from one export to the next.
QThreadPool& classificationPool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        cpu_set_t processors;
        CPU_ZERO(&processors);
        const int count = sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors) : QThread::idealThreadCount();
        made->setMaxThreadCount(std::max(1, count));
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *pool;
}
ExportManager::TextSlideDetector& installedDetector()
{
    static ExportManager::TextSlideDetector detector;
    return detector;
}

bool fileExists(const QString& path)
{
    return QFileInfo(path).isFile();
}

void throwIfStopped(const std::stop_token& stopToken)
{
    if (stopToken.stop_requested())
        throw CancellationError();
}

// Writes the file on a worker: the replacement is synced to the disk, which
// the GUI thread must not wait for. Its failure is thrown here.
QCoro::Task<void> writeFileOnWorker(QString path, QByteArray bytes)
{
    QFuture<std::optional<ExportError>> writing = QtConcurrent::run(&BackgroundWorkPool::shared(), [path, bytes]() -> std::optional<ExportError> {
        try {
            ExportManager::writeFileAtomically(path, bytes);
        } catch (const ExportError& error) {
            return error;
        }
        return std::nullopt;
    });
    const std::optional<ExportError> failure = co_await writing;
    if (failure)
        throw *failure;
}

// The media the page names that are not in the folder as files.
QStringList missingMedia(const QString& folder, const QStringList& media)
{
    QStringList missing;
    for (const QString& name : media) {
        if (!fileExists(QDir(folder).filePath(name)))
            missing.append(name);
    }
    return missing;
}

ExportError mediaNotInPlace(const QString& folder, const QStringList& missing)
{
    return ExportError::fileSystem(QStringLiteral("The export in \"%1\" is not whole: %2 missing.").arg(folder, missing.join(QStringLiteral(", "))));
}

// Whether the export folder and its parent were there before a run.
struct FolderPresence
{
    bool parent = false;
    bool folder = false;
};

FolderPresence presenceOf(const QString& folder)
{
    return {QFileInfo(QFileInfo(folder).absolutePath()).isDir(), QFileInfo(folder).isDir()};
}

ExportError folderNotMade(const QString& folder, const QString& reason)
{
    return ExportError::fileSystem(QStringLiteral("The export folder \"%1\" could not be created: %2").arg(folder, reason));
}

// How long the folder may keep vanishing between its making and its lock
// before the export gives up.
constexpr qint64 folderVanishingLimitMilliseconds = 5000;

// The folder's lock, waited for while another export writes the folder; the
// folder is made first when it is not there. The wait ends with the lock,
// with the cancel, or with the reason the folder cannot be made or opened.
QCoro::Task<ExportFolderLock> lockExportFolder(QString folder, std::stop_token stopToken)
{
    QElapsedTimer vanishing;
    for (;;) {
        if (const std::optional<QString> failure = ExportManager::makeFolder(folder))
            throw folderNotMade(folder, *failure);
        ExportFolderLock lock = ExportFolderLock::tryTake(folder);
        switch (lock.outcome()) {
        case ExportFolderLock::Outcome::held:
            co_return lock;
        case ExportFolderLock::Outcome::unsupported:
            qWarning("[ExportManager] %s cannot be locked; exporting without the lock", qPrintable(folder));
            co_return lock;
        case ExportFolderLock::Outcome::refused:
            throw ExportError::fileSystem(QStringLiteral("The export folder \"%1\" could not be opened: %2").arg(folder, lock.reason()));
        case ExportFolderLock::Outcome::busy:
            // Another export writes it: waited for as long as it does.
            vanishing.invalidate();
            break;
        case ExportFolderLock::Outcome::absent:
            // Removed or replaced by another process just now: made again,
            // unless it keeps vanishing.
            if (!vanishing.isValid())
                vanishing.start();
            else if (vanishing.elapsed() > folderVanishingLimitMilliseconds)
                throw ExportError::fileSystem(QStringLiteral("The export folder \"%1\" kept vanishing while the export began.").arg(folder));
            break;
        }
        throwIfStopped(stopToken);
        QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await std::move(waiting);
    }
}

// What an export folder held before a run, so that a stopped run can take
// back what it added and leave an earlier export as it was.
class ExportFolderSnapshot
{
public:
    ExportFolderSnapshot(const QString& root, const QString& folder, FolderPresence presence)
        : m_folder(folder)
        , m_parent(QFileInfo(folder).absolutePath())
        , m_parentExisted(presence.parent)
        , m_folderExisted(presence.folder)
        , m_parentIsRoot(QDir::cleanPath(m_parent) == QDir::cleanPath(root))
    {
        if (!m_folderExisted)
            return;
        m_entries = entriesOf(folder);
        m_images = entriesOf(QDir(folder).filePath(QStringLiteral("images")));
    }

    void removeAdditions() const
    {
        if (!m_folderExisted) {
            QDir(m_folder).removeRecursively();
            // The library folder's directory goes too when the run made it
            // and nothing else has come into it since.
            if (!m_parentExisted && !m_parentIsRoot)
                QDir().rmdir(m_parent);
            return;
        }
        removeAddedEntries(QDir(m_folder).filePath(QStringLiteral("images")), m_images);
        removeAddedEntries(m_folder, m_entries);
    }

private:
    static QSet<QString> entriesOf(const QString& path)
    {
        const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return QSet<QString>(names.cbegin(), names.cend());
    }

    static void removeAddedEntries(const QString& path, const QSet<QString>& kept)
    {
        const QDir directory(path);
        for (const QString& name : entriesOf(path)) {
            if (kept.contains(name))
                continue;
            const QString entry = directory.filePath(name);
            if (QFileInfo(entry).isDir() && !QFileInfo(entry).isSymLink())
                QDir(entry).removeRecursively();
            else
                QFile::remove(entry);
        }
    }

    QString m_folder;
    QString m_parent;
    bool m_parentExisted = false;
    bool m_folderExisted = false;
    bool m_parentIsRoot = false;
    QSet<QString> m_entries;
    QSet<QString> m_images;
};

} // namespace

QCoro::Task<void> ExportManager::exportAudioQuietly(QString source, QString destination, AudioProgressCallback progress, std::stop_token stopToken)
{
    try {
        QCoro::Task<void> exporting = exportAudio(source, destination, progress, stopToken);
        co_await std::move(exporting);
        qInfo("[Export] Audio exported to %s", qPrintable(QFileInfo(destination).fileName()));
    } catch (const ExportError& error) {
        qWarning("[Export] Audio extraction failed: %s", qPrintable(error.localizedDescription()));
    }
}

bool ExportManager::isTextSlide(const QList<float>& confidences)
{
    int clear = 0;
    int weak = 0;
    for (const float confidence : confidences) {
        if (confidence > 0.2f)
            ++weak;
        if (confidence > 0.5f)
            ++clear;
    }
    return weak >= 2 || clear >= 1;
}

QImage ExportManager::classificationImage(const QImage& image)
{
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_Grayscale8).scaled(640, 360, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ExportManager::setTextSlideDetector(TextSlideDetector detector)
{
    QMutexLocker locker(&detectorMutex);
    installedDetector() = std::move(detector);
    SharedInstances::add([] {
        QMutexLocker locker(&detectorMutex);
        installedDetector() = {};
    });
}

bool ExportManager::recognizesTextSlide(const QImage& greyImage)
{
    QList<float> confidences;
    for (const RecognizedTextLine& line : TextRecognizer::recognizeLines(greyImage))
        confidences.append(line.confidence);
    return isTextSlide(confidences);
}

QSet<double> ExportManager::textSlideTimestamps(const QList<CapturedScreenshot>& screenshots, std::stop_token stopToken)
{
    TextSlideDetector detector;
    {
        QMutexLocker locker(&detectorMutex);
        detector = installedDetector();
    }
    if (!detector && TextRecognizer::isAvailable())
        detector = &ExportManager::recognizesTextSlide;
    return textSlideTimestamps(screenshots, detector, stopToken);
}

QSet<double> ExportManager::textSlideTimestamps(const QList<CapturedScreenshot>& screenshots, const TextSlideDetector& detector,
                                                std::stop_token stopToken)
{
    QSet<double> result;
    if (!detector)
        return result;
    std::vector<char> verdicts(size_t(screenshots.size()), 0);
    QList<QFuture<void>> work;
    for (qsizetype index = 0; index < screenshots.size(); ++index) {
        work.append(QtConcurrent::run(&classificationPool(), [&verdicts, &screenshots, &detector, &stopToken, index] {
            if (stopToken.stop_requested())
                return;
            const QImage grey = classificationImage(screenshots.at(index).image);
            verdicts[size_t(index)] = !grey.isNull() && detector(grey);
        }));
    }
    for (QFuture<void>& future : work)
        future.waitForFinished();
    for (qsizetype index = 0; index < screenshots.size(); ++index) {
        if (verdicts[size_t(index)])
            result.insert(screenshots.at(index).timestamp);
    }
    return result;
}

QString ExportManager::prepareExportDirectory(const Lecture& lecture, const std::optional<QString>& folderName)
{
    const QString root = exportRoot();
    const QString folder = exportDirectory(root, lecture, folderName);
    if (!liesInside(folder, root))
        throw ExportError::fileSystem(QStringLiteral("The export folder \"%1\" lies outside the export root.").arg(folder));
    if (const std::optional<QString> failure = makeFolder(folder))
        throw folderNotMade(folder, *failure);
    return folder;
}

QCoro::Task<QString> ExportManager::writeExportFolder(const Lecture& lecture, QList<TranscriptSegment> segments,
                                                      QList<CapturedScreenshot> screenshots, std::optional<QString> notes,
                                                      std::optional<QString> preparedAudioPath, std::optional<QString> folderName,
                                                      ProgressCallback progress, std::stop_token stopToken, QStringList* pageMedia)
{
    // The bar never moves backwards: a step's fraction is raised to the last
    // one reported (the audio wait reaches up to 0.70 before the stylesheet's 0.5).
    auto lastFraction = std::make_shared<double>(0.0);
    const ProgressCallback forward = progress;
    progress = [forward, lastFraction](const QString& text, double fraction) {
        *lastFraction = std::max(*lastFraction, fraction);
        if (forward)
            forward(text, *lastFraction);
    };
    auto report = [&](const QString& text, double fraction) { progress(text, fraction); };

    const QString folder = prepareExportDirectory(lecture, folderName);
    const QString images = QDir(folder).filePath(QStringLiteral("images"));
    if (const std::optional<QString> failure = makeFolder(images))
        throw ExportError::fileSystem(QStringLiteral("The folder \"%1\" could not be created: %2").arg(images, *failure));
    removeAbandonedTemporaries(folder);
    report(QStringLiteral("Exporting images…"), 0.0);

    // The audio: kept, moved in, or extracted beside the images.
    const QString audio = QDir(folder).filePath(QStringLiteral("audio.m4a"));
    bool audioPresent = false;
    std::optional<QCoro::Task<void>> extraction;
    std::stop_source extractionStop;
    float audioProgress = 0;
    if (fileExists(audio)) {
        audioPresent = true;
    } else if (preparedAudioPath && fileExists(*preparedAudioPath)) {
        // Moved in by a rename within one file system, else copied to a
        // temporary sibling and renamed, so the folder never holds half a file.
        if (!QFile::rename(*preparedAudioPath, audio)) {
            const QString partial = audio + QStringLiteral(".partial");
            QFile::remove(partial);
            if (QFile::copy(*preparedAudioPath, partial) && QFile::rename(partial, audio))
                QFile::remove(*preparedAudioPath);
            else
                QFile::remove(partial);
        }
        audioPresent = fileExists(audio);
    } else if (lecture.localFilePath() && !lecture.localFilePath()->isEmpty()) {
        extraction.emplace(exportAudioQuietly(*lecture.localFilePath(), audio, [&audioProgress](float value) { audioProgress = value; },
                                               extractionStop.get_token()));
    }
    std::stop_callback stopExtraction(stopToken, [&extractionStop] { extractionStop.request_stop(); });

    // The text-slide classification reads only the pictures: it runs on the
    // workers beside the image and audio steps and is awaited before the
    // page is built.
    QFuture<QSet<double>> classification =
        QtConcurrent::run(&BackgroundWorkPool::shared(), [screenshots, stopToken] { return textSlideTimestamps(screenshots, stopToken); });

    QHash<double, QString> imageMap;
    std::exception_ptr imageFailure;
    try {
        QCoro::Task<QHash<double, QString>> exporting = exportImages(screenshots, images, progress, {}, stopToken);
        imageMap = co_await std::move(exporting);
    } catch (...) {
        imageFailure = std::current_exception();
    }
    if (imageFailure) {
        if (extraction) {
            extractionStop.request_stop();
            co_await std::move(*extraction);
        }
        std::rethrow_exception(imageFailure);
    }

    if (extraction) {
        QTimer ticker;
        auto tick = [&] {
            const int percent = int(audioProgress * 100);
            report(percent > 0 ? QStringLiteral("Extracting audio… %1%").arg(percent) : QStringLiteral("Extracting audio…"),
                   0.45 + 0.25 * audioProgress);
        };
        QObject::connect(&ticker, &QTimer::timeout, tick);
        tick();
        ticker.start(250);
        co_await std::move(*extraction);
        ticker.stop();
        audioPresent = fileExists(audio);
    }
    throwIfStopped(stopToken);
    const std::optional<QString> audioFileName = audioPresent ? std::optional<QString>(QStringLiteral("audio.m4a")) : std::nullopt;

    report(QStringLiteral("Writing stylesheet…"), 0.5);
    QCoro::Task<void> writingStylesheet = writeFileOnWorker(QDir(folder).filePath(QStringLiteral("styles.css")), stylesheetText().toUtf8());
    co_await std::move(writingStylesheet);

    report(QStringLiteral("Building page…"), 0.55);
    // The sizes of the pictures as stored: a file kept from an earlier
    // export may differ from the screenshot in hand.
    const QStringList imageNames = imageMap.values();
    QFuture<QHash<QString, QSize>> readingSizes =
        QtConcurrent::run(&BackgroundWorkPool::shared(), [images, imageNames] { return storedPictureSizes(images, imageNames); });
    const QHash<QString, QSize> pictureSizes = co_await readingSizes;
    QList<ExportEntry> entries;
    for (const Block& block : buildBlocks(segments, passageGapThreshold, passageMaxDuration))
        entries.append({block.startTime, ExportEntryKind::passage(block.text, block.wordEntries)});
    for (const CapturedScreenshot& screenshot : screenshots) {
        if (const auto found = imageMap.constFind(screenshot.timestamp); found != imageMap.constEnd())
            entries.append({screenshot.timestamp, ExportEntryKind::screenshot(*found, pictureSizes.value(*found))});
    }
    auto byTime = [](const ExportEntry& a, const ExportEntry& b) { return a.timestamp < b.timestamp; };
    std::stable_sort(entries.begin(), entries.end(), byTime);
    if (const std::optional<QByteArray> notesData = lecture.notesData()) {
        if (const auto transcriptNotes = AnnotationCoding::decodeList<UserNote>(*notesData)) {
            for (const UserNote& note : *transcriptNotes)
                entries.append({note.afterTimestamp < 0 ? -1.0 : note.afterTimestamp + 0.001, ExportEntryKind::note(note.text)});
            std::stable_sort(entries.begin(), entries.end(), byTime);
        }
    }

    report(QStringLiteral("Writing HTML…"), 0.75);
    const QSet<double> textSlides = co_await classification;
    // The last look at the stop: from here the page replaces the folder's
    // old one, and the export ends.
    throwIfStopped(stopToken);

    std::optional<QString> notesHTML;
    if (notes && !notes->isEmpty()) {
        notesHTML = notesBodyHTML(*notes, decodeList<UserNote>(lecture.notesInlineNotesData()),
                                  decodeList<MarginNote>(lecture.notesMarginNotesData()), decodeList<TextHighlight>(lecture.notesHighlightsData()));
    }
    // The page replaces the earlier one only when every file it names is in
    // place.
    QStringList media;
    if (audioFileName)
        media.append(*audioFileName);
    for (const ExportEntry& entry : std::as_const(entries)) {
        if (entry.kind.kind == ExportEntryKind::Kind::screenshot)
            media.append(QStringLiteral("images/") + entry.kind.text);
    }
    if (const QStringList missing = missingMedia(folder, media); !missing.isEmpty())
        throw mediaNotInPlace(folder, missing);
    if (pageMedia)
        *pageMedia = media;
    const QString page = buildPage(lecture, entries, audioFileName, textSlides, notesHTML);
    // The record that the folder is this lecture's goes in first, so that a
    // page of this lecture is never there without it.
    const QUuid lectureID = lecture.id();
    QFuture<std::optional<QString>> recording = QtConcurrent::run(&BackgroundWorkPool::shared(), [folder, lectureID]() -> std::optional<QString> {
        // Checked where it is written too: where the file system takes no
        // lock, another library may have exported into the folder since.
        const ExportFolderRecord::Reading reading = ExportFolderRecord::read(folder);
        if (reading.isOf(lectureID))
            return std::nullopt;
        if (reading.excludes(lectureID))
            return QStringLiteral("the folder holds another lecture's export");
        return ExportFolderRecord::write(folder, lectureID);
    });
    if (const std::optional<QString> failure = co_await recording) {
        throw ExportError::fileSystem(QStringLiteral("The record \"%1\" of the export folder \"%2\" could not be written: %3")
                                          .arg(QString::fromLatin1(ExportFolderRecord::fileName), folder, *failure));
    }
    const QString index = QDir(folder).filePath(QStringLiteral("index.html"));
    QCoro::Task<void> writingPage = writeFileOnWorker(index, page.toUtf8());
    co_await std::move(writingPage);

    // A Markdown file that could not be written does not fail the export,
    // but the last report says so: the page alone is no success of both.
    std::optional<QString> markdownFailure;
    if (UserDefaults::standard()->value(QLatin1String(markdownExportEnabledKey), false).toBool()) {
        report(QStringLiteral("Writing Markdown…"), 0.95);
        const MarkdownExportManager::LectureInfo info(lecture);
        try {
            QCoro::Task<QString> writing = MarkdownExportManager().exportMarkdown(info, segments, screenshots, notes, folder);
            co_await std::move(writing);
        } catch (const ExportError& error) {
            markdownFailure = error.localizedDescription();
            qWarning("[ExportManager] Markdown export failed: %s", qPrintable(*markdownFailure));
        }
    }

    if (const QStringList missing = missingMedia(folder, media); !missing.isEmpty())
        throw mediaNotInPlace(folder, missing);
    const QString saved = QStringLiteral("Export saved to ") + abbreviatedPath(folder);
    report(markdownFailure ? saved + QStringLiteral("; Markdown export failed: ") + *markdownFailure : saved, 1.0);
    co_return index;
}

QCoro::Task<QString> ExportManager::exportLecture(const Lecture& lecture, QList<TranscriptSegment> segments, QList<CapturedScreenshot> screenshots,
                                                  std::optional<QString> notes, std::optional<QString> preparedAudioPath,
                                                  std::optional<QString> folderName, ProgressCallback progress,
                                                  std::stop_token stopToken, ExistingMedia existingMedia)
{
    throwIfStopped(stopToken);
    const QString root = exportRoot();
    const QString folder = exportDirectory(root, lecture, folderName);
    const FolderPresence presence = presenceOf(folder);
    // The folder is this run's alone from here to its end: another export
    // of it waits, and another process's start-up leaves it alone.
    std::optional<ExportFolderLock> lock;
    if (liesInside(folder, root)) {
        try {
            QCoro::Task<ExportFolderLock> locking = lockExportFolder(folder, stopToken);
            lock.emplace(co_await std::move(locking));
        } catch (const CancellationError&) {
            // Stopped while another export wrote the folder: a folder this
            // run made, and that is still empty, goes.
            if (!presence.folder)
                QDir().rmdir(folder);
            throw;
        }
    }
    // Another lecture's folder (another library's on a shared root, which
    // came to this name meanwhile) is never written over, nor set right.
    if (const ExportFolderRecord::Reading record = ExportFolderRecord::read(folder); record.excludes(lecture.id())) {
        throw ExportError::fileSystem(
            record.state == ExportFolderRecord::Reading::State::lecture
                ? QStringLiteral("The export folder \"%1\" holds another lecture's export, which is left as it is.").arg(folder)
                : QStringLiteral("The export folder \"%1\" holds a record \"%2\" that could not be read; the folder is left as it is.")
                      .arg(folder, QString::fromLatin1(ExportFolderRecord::fileName)));
    }
    // What an export cut short by a kill or a quit left here is set right
    // before anything else: the earlier export whole, or the one that
    // completed.
    if (liesInside(folder, root) && SetAsideMedia::recover(folder) != SetAsideMedia::Recovery::nothing)
        qInfo("[ExportManager] Set right the media an interrupted export had set aside in %s", qPrintable(folder));
    const ExportFolderSnapshot before(root, folder, presence);
    std::optional<SetAsideMedia> setAside;
    if (existingMedia == ExistingMedia::replace && liesInside(folder, root)) {
        try {
            setAside.emplace(folder);
        } catch (...) {
            // Nothing was written: what this run made goes with the failure.
            before.removeAdditions();
            throw;
        }
    }
    QString index;
    QStringList pageMedia;
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> writing = writeExportFolder(lecture, std::move(segments), std::move(screenshots), std::move(notes),
                                                         std::move(preparedAudioPath), std::move(folderName), std::move(progress),
                                                         stopToken, &pageMedia);
        index = co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure after the page was replaced (a Markdown file, a last look
    // at the media) keeps the new page's media: the page decides.
    if (setAside)
        setAside->finish();
    // The last look: a page whose media are not all in place is no success.
    if (!failure) {
        if (const QStringList missing = missingMedia(folder, pageMedia); !missing.isEmpty()) {
            qWarning("[ExportManager] The page in %s names media that are not there: %s", qPrintable(folder), qPrintable(missing.join(u',')));
            failure = std::make_exception_ptr(mediaNotInPlace(folder, missing));
        }
    }
    // A stop, whatever step it ended: the folder is put back as it was.
    if (failure && stopToken.stop_requested()) {
        before.removeAdditions();
        throw CancellationError();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return index;
}

} // namespace vellumark
