#pragma once

#include "export/ExportError.h"
#include "export/ExportFolderRecord.h"
#include "library/MarginNote.h"
#include "library/TextHighlight.h"
#include "library/TranscriptSegment.h"
#include "library/UserNote.h"
#include "library/WordTimestamp.h"
#include "screenshots/CapturedScreenshot.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace vellumark {

class Lecture;

// Writes a lecture's export folder (the reading page "index.html" with its
// stylesheet, images and audio) and manages where export folders live: their
// names, the export root, the two built-in roots (the synced container's
// "exports" folder and ~/VellumarkLibrary), moves, deletion and the scan the
// sidebar reconciles with. Holds no state: every call looks at its arguments,
// the settings and the disk again.
//
// Paths are absolute local file paths. Operations that can fail throw
// ExportError. Every folder the manager creates, moves or removes is checked
// to lie inside the root it belongs to.
class ExportManager
{
public:
    enum class ExportStorageLocation { icloud, local, none };
    // What an export does with the "audio.m4a" and the images that its
    // folder already holds: keeps them (later exports of a lecture), or
    // writes its own over them (a lecture's first export).
    enum class ExistingMedia { keep, replace };

    // One export folder found on disk.
    struct DiskExportEntry
    {
        QString lectureDirName;
        std::optional<QString> folderName;
        // Which lecture the folder says it belongs to.
        ExportFolderRecord::Reading record;
        // The same folder: the same name in the same place.
        bool operator==(const DiskExportEntry& other) const
        {
            return lectureDirName == other.lectureDirName && folderName == other.folderName;
        }
    };

    // What the scan saw of one export root.
    enum class ExportRootState { listed, absent, unreadable };
    struct ScannedExportRoot
    {
        QString path;
        ExportRootState state = ExportRootState::absent;
    };

    // The export folders found and the roots looked at, the current export
    // root first.
    struct ExportScan
    {
        QList<DiskExportEntry> entries;
        QList<ScannedExportRoot> roots;
        // A folder was chosen for the exports but is gone, so the default
        // root was scanned in its place.
        bool configuredRootReplaced = false;

        // True when an export that was not found is known not to exist: the
        // chosen root is the one scanned and was listed, and the other root
        // was listed or does not exist.
        bool isComplete() const;
    };

    // One passage of the transcript.
    struct Block
    {
        double startTime = 0;
        double endTime = 0;
        QString text;
        QList<WordTimestamp> wordEntries;
    };

    // One item of the page's transcript view.
    struct ExportEntryKind
    {
        enum class Kind { text, screenshot, note };
        Kind kind = Kind::text;
        // The passage text, the image file name or the note text.
        QString text;
        // Passages only.
        QList<WordTimestamp> words;
        // Screenshots only: the pixel size of the stored picture, written
        // into the page so that its place is kept before it loads; an
        // invalid size when the picture could not be read.
        QSize pixelSize;

        static ExportEntryKind passage(const QString& plain, const QList<WordTimestamp>& words) { return {Kind::text, plain, words, {}}; }
        static ExportEntryKind screenshot(const QString& fileName, const QSize& pixelSize = {}) { return {Kind::screenshot, fileName, {}, pixelSize}; }
        static ExportEntryKind note(const QString& text) { return {Kind::note, text, {}, {}}; }
    };

    struct ExportEntry
    {
        double timestamp = 0;
        ExportEntryKind kind;
    };

    // Status text and fraction from 0 to 1, called on the GUI thread.
    using ProgressCallback = std::function<void(const QString& status, double fraction)>;
    // Audio export fraction from 0 to 1, called on the GUI thread.
    using AudioProgressCallback = std::function<void(float fraction)>;
    // Encodes one image as JPEG; nothing when the encoder fails.
    using JpegEncoder = std::function<std::optional<QByteArray>(const QImage& image, double quality)>;
    // Tells whether one screenshot shows a text slide.
    using TextSlideDetector = std::function<bool(const QImage& image)>;

    static constexpr const char* exportStorageMovedNotification = "io.tessolin.Vellumark.exportStorageMoved";
    static constexpr const char* showImportSheetNotification = "io.tessolin.Vellumark.showImportSheet";
    static constexpr const char* showWelcomeSheetNotification = "io.tessolin.Vellumark.showWelcomeSheet";
    static constexpr const char* markdownExportEnabledKey = "markdownExportEnabled";
    static constexpr double passageGapThreshold = 0.5;
    static constexpr double passageMaxDuration = 30.0;
    // The longest file or folder name the common Linux file systems take.
    static constexpr int maximumNameBytes = 255;

    static ExportManager& shared();

    // ---- Names and locations ----

    // The name of the lecture's export folder: the one stored on its record
    // when that is a usable folder name, else the date-and-title name.
    static QString exportDirectoryName(const Lecture& lecture);
    static QString exportDirectoryName(const QDateTime& dateAdded, const QString& title,
                                       const std::optional<QString>& storedName);
    // "yyyy-MM-dd" of the date added (local time), a space and the sanitised title.
    static QString exportDirectoryName(const QDateTime& dateAdded, const QString& title);
    // "<name> (<number>)", the name cut so that the whole keeps to the name limit.
    static QString numberedDirectoryName(const QString& name, int number);
    // A name read back from a record that names one entry of a folder: not
    // empty, no slash or NUL, not dots alone, within the name limit.
    static bool isUsableDirectoryName(const QString& name);
    static QString sanitizedDirectoryName(const QString& name);
    // Cuts a name to at most maxBytes bytes of UTF-8, at a character boundary.
    static QString truncatedToUtf8Bytes(const QString& name, int maxBytes = maximumNameBytes);

    // Creates the export root; throws when it cannot.
    static QString exportRoot();
    static QString exportDirectory(const QString& root, const Lecture& lecture, const std::optional<QString>& folderName);
    // Under exportRoot(); nothing when the root cannot be created.
    static std::optional<QString> exportDirectory(const Lecture& lecture, const std::optional<QString>& folderName);
    static std::optional<QString> findExport(const QString& name, const QString& root);
    // The same, passing over folders whose record names another lecture.
    static std::optional<QString> findExport(const QString& name, const QString& root, const QUuid& lectureID);
    // The lecture's folder in the synced root, else in the local one: found
    // by its name in any place, or only in the lecture's own place where
    // lectures of its library hold the name in several places. A folder whose
    // record names another lecture is not the lecture's.
    static std::optional<QString> locateExport(const Lecture& lecture);
    static std::optional<QString> exportRoot(ExportStorageLocation location);
    static std::optional<QString> alternateExportRoot();
    static ExportStorageLocation storageLocation(const QString& exportName);
    // The same for the folder of that name in one place only: in the
    // directory of the library folder, or at the top of a root without one.
    static ExportStorageLocation storageLocation(const std::optional<QString>& folderName, const QString& exportName);
    // Both for the lecture's own folder: a folder whose record names another
    // lecture counts as none.
    static ExportStorageLocation storageLocation(const QString& exportName, const QUuid& lectureID);
    static ExportStorageLocation storageLocation(const std::optional<QString>& folderName, const QString& exportName,
                                                 const QUuid& lectureID);
    // Throws the file system's failure, leaving the export where it was;
    // does nothing when there is nothing to move. The roots may lie on
    // different file systems.
    static void moveExport(const Lecture& lecture, ExportStorageLocation target);
    // The topmost symbolic link on the way from the root (which may itself be
    // a link, or lie behind one) down to the path, the path included; nothing
    // when there is none. A lecture's export folder is never reached through
    // one.
    static std::optional<QString> linkBelowRoot(const QString& path, const QString& root);
    // Throws when the lecture's export folder in the place, or the folder of
    // its pictures, would be reached through a link below the export root:
    // neither is written or read through one, and nothing it points at is
    // touched.
    static void refuseExportFolderBehindLink(const Lecture& lecture, const std::optional<QString>& folderName);

    // Moves the lecture's folder between two library folders' directories.
    // Where the new place already holds an item of its name, or another
    // lecture that comes to that name there, the folder takes the first free
    // numbered name instead and the lecture stores it: two lectures never
    // come to one folder. A name that differs from the other lecture's in
    // letter case alone is that folder only where the root takes the two so.
    // A folder whose record names another lecture is not moved. Other
    // failures leave the folder where it was.
    static void moveExport(Lecture& lecture, const std::optional<QString>& fromFolderName, const std::optional<QString>& toFolderName);
    // The lecture's folder in its library folder's directory and, for a
    // lecture in a library folder, a copy at the top of the root. A folder
    // whose record names another lecture stays.
    static void deleteExport(const Lecture& lecture, const std::optional<QString>& folderName);
    // The lecture's folder in the one place only; not one whose record names
    // another lecture.
    static void deleteExportFolder(const Lecture& lecture, const std::optional<QString>& folderName);
    // The entries of scanExportRoots(). Creates no folder.
    static QList<DiskExportEntry> scanExportRoot();
    static ExportScan scanExportRoots();
    // Appends the exports of one root whose place ("<folder>/<name>", or
    // "/<name>" at the top) is not yet in seen, each with its folder's
    // record; an export is reported once for each place, from the first root
    // it lies in.
    static ExportRootState scanExports(const QString& root, QList<DiskExportEntry>& entries, QSet<QString>& seen);
    static void openExportFolder(const Lecture& lecture, const std::optional<QString>& folderName);
    // A synced folder holds plain files here: lists the images and logs.
    static void triggerExportDownload(const Lecture& lecture, const std::optional<QString>& folderName);

    // ---- Page ----

    // "&", "<", ">" and the double quote as character references.
    static QString escapeHTML(const QString& text);
    static QString buildPage(const Lecture& lecture, const QList<ExportEntry>& entries, const std::optional<QString>& audioFileName,
                             const QSet<double>& textSlideTimestamps, const std::optional<QString>& notesHTML,
                             const QDateTime& generatedAt = QDateTime::currentDateTimeUtc());
    static QString sourceAttributionHTML(const Lecture& lecture);
    static QString formatDuration(double seconds);
    // The date in the default (system) locale's long form without the weekday.
    static QString longDateText(const QDateTime& date);
    static QString metaLine(const Lecture& lecture, const QList<ExportEntry>& entries);
    template<typename Record>
    static QList<Record> decodeList(const std::optional<QByteArray>& data);

    // ---- Transcript view ----

    static QList<Block> buildBlocks(const QList<TranscriptSegment>& segments, double gapThreshold, double maxDuration);
    static QStringList matchTokens(const QString& text);
    static QString transcriptItemsHTML(const QList<ExportEntry>& entries, bool seekable, const QList<MarginNote>& marginNotes,
                                       const QList<TextHighlight>& highlights, const QSet<double>& textSlideTimestamps);
    static QString passageHTML(double time, const ExportEntryKind& kind, bool seekable, const QList<MarginNote>& marginNotes,
                               const QList<TextHighlight>& highlights);
    static QString userNoteHTML(const QString& text);
    static QString wordSpanHTML(const WordTimestamp& word);
    static std::optional<std::pair<int, int>> wordRange(const QString& anchor, const QList<WordTimestamp>& words, const QString& plainText);
    static QString screenshotRowHTML(const QList<ExportEntry>& run, bool seekable, bool solo, bool textSlide);
    static QString figcaptionHTML(bool seekable, double time);
    // The picture of a screenshot entry: its address, alternative text,
    // pixel size (when known) and lazy loading.
    static QString screenshotImageHTML(const ExportEntryKind& screenshot, const QString& alternativeText);
    static QString marginColumnsHTML(const QList<MarginNote>& notes);

    // The capture times of the screenshots that show text slides, judged on
    // worker threads. After a stop the pictures not yet judged count as no
    // slides.
    static QSet<double> textSlideTimestamps(const QList<CapturedScreenshot>& screenshots, std::stop_token stopToken = {});
    static QSet<double> textSlideTimestamps(const QList<CapturedScreenshot>& screenshots, const TextSlideDetector& detector,
                                            std::stop_token stopToken = {});
    // The slide rule over the confidences (0 to 1) of the text boxes found:
    // two above 0.2 or one above 0.5.
    static bool isTextSlide(const QList<float>& confidences);
    // The slide rule over the text lines the recogniser finds, with their
    // confidences on the calibrated 0 to 1 scale.
    static bool recognizesTextSlide(const QImage& greyImage);
    // The 640 x 360 grey picture the classification looks at.
    static QImage classificationImage(const QImage& image);
    // Replaces the detector used by textSlideTimestamps(screenshots); an
    // empty one brings back the text recogniser.
    static void setTextSlideDetector(TextSlideDetector detector);

    // ---- Notes view ----

    static QStringList notesParagraphs(const QString& notes);
    static QString notesBodyHTML(const QString& notes, const QList<UserNote>& inlineNotes, const QList<MarginNote>& marginNotes,
                                 const QList<TextHighlight>& highlights);
    static QString notesViewHTML(const std::optional<QString>& notesHTML, const QList<ExportEntry>& entries, const Lecture& lecture);
    static QString markdownBlockHTML(const QString& paragraph);
    static QString inlineMarkdownHTML(const QString& text);
    static void flushTable(QStringList& rows, QString& output);
    static QStringList tableCells(const QString& row);
    static QString stripMarkdown(const QString& text);
    static QString applyHighlight(const QString& html, const QString& anchor, TextHighlight::HighlightColor color);
    static QString applyMarginAnchor(const QString& html, const QString& anchor, const QUuid& noteID);

    // ---- Media ----

    // The pixel sizes of the named pictures in a folder, read from their
    // headers; a picture that cannot be read is left out.
    static QHash<QString, QSize> storedPictureSizes(const QString& imagesDirectory, const QStringList& fileNames);
    // "%04d_%06.2f.jpg" of the 1-based position and the capture time.
    static QString imageFileName(int position, double timestamp);
    // Whether a name has the form imageFileName() gives.
    static bool isImageFileName(const QByteArray& name);
    // Removes what a killed write left in an export folder and its images:
    // the writers' temporaries of the names an export writes there.
    static void removeAbandonedTemporaries(const QString& folder);
    static std::optional<QByteArray> jpegData(const QImage& image, double quality);
    // At most four images are encoded at a time; existing files are kept.
    // Returns the capture time to file name map of the files that exist. A
    // stop starts no further image and, once the images being written are
    // done, ends with CancellationError.
    static QCoro::Task<QHash<double, QString>> exportImages(QList<CapturedScreenshot> screenshots, QString imagesDirectory,
                                                            ProgressCallback progress, JpegEncoder encoder = {},
                                                            std::stop_token stopToken = {});
    // Writes the sound of the media as M4A (AAC), atomically. Throws the
    // "ExportManager" code 10 error when nothing can be set up, another
    // ExportError when the export fails or is stopped.
    static QCoro::Task<void> exportAudio(QString source, QString destination, AudioProgressCallback progress = {},
                                         std::stop_token stopToken = {});

    // The same for callers that go on without audio: never fails, tells the
    // console "[Export] Audio exported to audio.m4a" or "[Export] Audio
    // extraction failed: " and the reason.
    static QCoro::Task<void> exportAudioQuietly(QString source, QString destination, AudioProgressCallback progress = {},
                                                std::stop_token stopToken = {});

    // ---- The run ----

    static QString prepareExportDirectory(const Lecture& lecture, const std::optional<QString>& folderName);
    // Writes the lecture's export folder and returns the path of its
    // "index.html". Runs on the GUI thread; the lecture must outlive the run.
    //
    // The stop is looked at between the steps (images, audio, stylesheet,
    // page); a stop ends the call with CancellationError and removes what
    // the call added: the whole folder when it made the folder, else the
    // files it added, so an earlier export in the folder stays as it was.
    // Once the page is written the export runs to its end. With the
    // existing media replaced, the folder's audio and images are set aside
    // while it runs, removed when it ends and put back when it fails.
    //
    // The folder's record (ExportFolderRecord) is written just before the
    // page, naming the lecture. A folder whose record names another lecture
    // is not written at all: the call fails with ExportError and leaves it
    // as it was.
    static QCoro::Task<QString> exportLecture(const Lecture& lecture, QList<TranscriptSegment> segments, QList<CapturedScreenshot> screenshots,
                                              std::optional<QString> notes, std::optional<QString> preparedAudioPath,
                                              std::optional<QString> folderName, ProgressCallback progress,
                                              std::stop_token stopToken = {}, ExistingMedia existingMedia = ExistingMedia::keep);
    // The page's stylesheet and its two scripts, as shipped.
    static QString stylesheetText();
    static QString pageScriptHTML();
    static QString prePaintScript();

    // Writes bytes to a file through a temporary sibling renamed over it:
    // the whole file or, with the system's reason thrown, the earlier one.
    static void writeFileAtomically(const QString& path, const QByteArray& bytes);
    // Whether path lies strictly inside root (after cleaning both).
    static bool liesInside(const QString& path, const QString& root);
    // Makes the folder and the folders above it that are missing: nothing
    // when the folder is there, else the system's reason why it cannot be made.
    static std::optional<QString> makeFolder(const QString& folder);

private:
    // The steps of one export, looking at the stop between them. The media
    // the page names (paths within the folder) are added to pageMedia.
    static QCoro::Task<QString> writeExportFolder(const Lecture& lecture, QList<TranscriptSegment> segments,
                                                  QList<CapturedScreenshot> screenshots, std::optional<QString> notes,
                                                  std::optional<QString> preparedAudioPath, std::optional<QString> folderName,
                                                  ProgressCallback progress, std::stop_token stopToken, QStringList* pageMedia);
};

} // namespace vellumark

#include "library/AnnotationCoding.h"

namespace vellumark {

template<typename Record>
QList<Record> ExportManager::decodeList(const std::optional<QByteArray>& data)
{
    return AnnotationCoding::decodeListOrEmpty<Record>(data);
}

} // namespace vellumark
