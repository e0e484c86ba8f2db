#pragma once

#include "library/LectureStatus.h"
#include "library/SchemaProperty.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <optional>

namespace vellumark {

class LibraryStore;

// The stored properties of a lecture, in schema order.
enum class LectureField {
    id,
    title,
    localFilePath,
    sourceURL,
    channelName,
    dateAdded,
    duration,
    statusRaw,
    transcriptData,
    screenshotTimestamps,
    folderID,
    keyframeData,
    notesData,
    marginNotesData,
    highlightsData,
    notesInlineNotesData,
    notesMarginNotesData,
    notesHighlightsData,
    transcribedWithModelID,
    desiredModelID,
    consolidatedData,
    consolidatedWithModelID,
    consolidationOverride,
    exportDirectoryName,
    statusBeforeRun,
    deletionInProgress,
    notesChangedSinceExport,
};
inline constexpr int lectureFieldCount = 27;

// The values of one lecture record.
struct LectureData
{
    QUuid id = QUuid::createUuid();
    QString title;
    std::optional<QString> localFilePath;
    std::optional<QString> sourceURL;
    std::optional<QString> channelName;
    QDateTime dateAdded = QDateTime::currentDateTimeUtc();
    double duration = 0;
    QString statusRaw = QStringLiteral("pending");
    std::optional<QByteArray> transcriptData;
    std::optional<QByteArray> screenshotTimestamps;
    std::optional<QUuid> folderID;
    std::optional<QByteArray> keyframeData;
    std::optional<QByteArray> notesData;
    std::optional<QByteArray> marginNotesData;
    std::optional<QByteArray> highlightsData;
    std::optional<QByteArray> notesInlineNotesData;
    std::optional<QByteArray> notesMarginNotesData;
    std::optional<QByteArray> notesHighlightsData;
    std::optional<QString> transcribedWithModelID;
    std::optional<QString> desiredModelID;
    std::optional<QByteArray> consolidatedData;
    std::optional<QString> consolidatedWithModelID;
    std::optional<bool> consolidationOverride;
    // The export folder's name when the date-and-title name was taken by
    // another lecture of the library; absent means that name is the folder's.
    std::optional<QString> exportDirectoryName;
    // While a run that keeps what the lecture had (a re-export, the removal
    // of its notes, notes made alone) is going: the status the lecture had
    // when it began, which it takes again when that run is cut short.
    // Absent outside such runs.
    std::optional<QString> statusBeforeRun;
    // From the moment its deletion was asked for until the record is gone:
    // "remove_media" when its downloaded media goes with it, "keep_media"
    // otherwise. A deletion cut short is finished from it at the next start.
    std::optional<QString> deletionInProgress;
    // The notes were made anew or removed after the lecture's page was last
    // written, and no page has shown them since: the lecture is modified
    // since its export until a page with its notes as they are is written.
    // Set in the same change as the notes, so that a quit or a crash before
    // the page is written leaves the lecture telling so.
    bool notesChangedSinceExport = false;
};

// The persistent record of one lecture. One object stands for one stored
// record; equality is identity. Every assignment notifies observers through
// changed(), also when the value is equal to the old one.
class Lecture : public QObject
{
    Q_OBJECT

public:
    Lecture(const QString& title, const std::optional<QString>& localFilePath,
            const std::optional<QString>& sourceURL, QObject* parent = nullptr);
    ~Lecture() override;

    static QList<SchemaProperty> schemaMetadata();

    QUuid id() const { return m_data.id; }
    QString title() const { return m_data.title; }
    std::optional<QString> localFilePath() const { return m_data.localFilePath; }
    std::optional<QString> sourceURL() const { return m_data.sourceURL; }
    std::optional<QString> channelName() const { return m_data.channelName; }
    QDateTime dateAdded() const { return m_data.dateAdded; }
    double duration() const { return m_data.duration; }
    QString statusRaw() const { return m_data.statusRaw; }
    std::optional<QByteArray> transcriptData() const;
    std::optional<QByteArray> screenshotTimestamps() const { return m_data.screenshotTimestamps; }
    std::optional<QUuid> folderID() const { return m_data.folderID; }
    std::optional<QByteArray> keyframeData() const;
    std::optional<QByteArray> notesData() const { return m_data.notesData; }
    std::optional<QByteArray> marginNotesData() const { return m_data.marginNotesData; }
    std::optional<QByteArray> highlightsData() const { return m_data.highlightsData; }
    std::optional<QByteArray> notesInlineNotesData() const { return m_data.notesInlineNotesData; }
    std::optional<QByteArray> notesMarginNotesData() const { return m_data.notesMarginNotesData; }
    std::optional<QByteArray> notesHighlightsData() const { return m_data.notesHighlightsData; }
    std::optional<QString> transcribedWithModelID() const { return m_data.transcribedWithModelID; }
    std::optional<QString> desiredModelID() const { return m_data.desiredModelID; }
    std::optional<QByteArray> consolidatedData() const;
    std::optional<QString> consolidatedWithModelID() const { return m_data.consolidatedWithModelID; }
    std::optional<bool> consolidationOverride() const { return m_data.consolidationOverride; }
    std::optional<QString> exportDirectoryName() const { return m_data.exportDirectoryName; }
    std::optional<QString> statusBeforeRun() const { return m_data.statusBeforeRun; }
    std::optional<QString> deletionInProgress() const { return m_data.deletionInProgress; }
    bool notesChangedSinceExport() const { return m_data.notesChangedSinceExport; }

    // The status that statusRaw names; any other text reads as pending.
    LectureStatus status() const { return LectureStatusText::fromStoredText(m_data.statusRaw); }

    void setId(const QUuid& value);
    void setTitle(const QString& value);
    void setLocalFilePath(const std::optional<QString>& value);
    void setSourceURL(const std::optional<QString>& value);
    void setChannelName(const std::optional<QString>& value);
    void setDateAdded(const QDateTime& value);
    void setDuration(double value);
    void setStatusRaw(const QString& value);
    void setTranscriptData(const std::optional<QByteArray>& value);
    void setScreenshotTimestamps(const std::optional<QByteArray>& value);
    void setFolderID(const std::optional<QUuid>& value);
    void setKeyframeData(const std::optional<QByteArray>& value);
    void setNotesData(const std::optional<QByteArray>& value);
    void setMarginNotesData(const std::optional<QByteArray>& value);
    void setHighlightsData(const std::optional<QByteArray>& value);
    void setNotesInlineNotesData(const std::optional<QByteArray>& value);
    void setNotesMarginNotesData(const std::optional<QByteArray>& value);
    void setNotesHighlightsData(const std::optional<QByteArray>& value);
    void setTranscribedWithModelID(const std::optional<QString>& value);
    void setDesiredModelID(const std::optional<QString>& value);
    void setConsolidatedData(const std::optional<QByteArray>& value);
    void setConsolidatedWithModelID(const std::optional<QString>& value);
    void setConsolidationOverride(const std::optional<bool>& value);
    void setExportDirectoryName(const std::optional<QString>& value);
    void setStatusBeforeRun(const std::optional<QString>& value);
    void setDeletionInProgress(const std::optional<QString>& value);
    void setNotesChangedSinceExport(bool value);

    // Optional-data fields by name, for code that handles them alike (the
    // annotation lists, the de-duplication).
    std::optional<QByteArray> dataField(LectureField field) const;
    void setDataField(LectureField field, const std::optional<QByteArray>& value);

    // The transcript as far as the record holds it without reading it: its
    // bytes when they are in memory, else the file that keeps them. A worker
    // thread reads that file, so the record never loads the bytes for it.
    struct DataReference
    {
        std::optional<QByteArray> bytes;
        std::optional<QString> filePath;
    };
    DataReference transcriptDataReference() const;

    // The store's record, or nothing before insertion and after deletion.
    LibraryStore* store() const { return m_store; }
    bool isDeleted() const { return m_deleted; }

Q_SIGNALS:
    // Emitted on every assignment of a stored property.
    void changed(vellumark::LectureField field);

private:
    friend class LibraryStore;
    using ExternalLoader = std::function<std::optional<QByteArray>(const QString& fileName)>;

    // A field kept outside the row: its bytes are read on first use.
    struct ExternalReference
    {
        std::optional<QString> fileName;
        bool loaded = true;
    };

    Lecture(const LectureData& data, const std::array<std::optional<QString>, 3>& externalFileNames,
            ExternalLoader loader, QObject* parent);
    static int externalIndex(LectureField field);
    std::optional<QByteArray> loadExternal(LectureField field, const std::optional<QByteArray>& value) const;
    void assigned(LectureField field);

    mutable LectureData m_data;
    mutable std::array<ExternalReference, 3> m_external;
    ExternalLoader m_loader;
    LibraryStore* m_store = nullptr;
    bool m_deleted = false;
};

} // namespace vellumark
