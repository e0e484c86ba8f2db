/*
 * Holds one lecture's record as a QObject. Each assignment goes through a setter that updates the
 * record and emits changed() with the field. The transcript, keyframe and consolidated data may
 * live in separate files: a lecture read from the store gets their file names and a loader, and
 * each field is read on first access and then kept in memory. Assigning one of them marks it
 * loaded, so a later read never replaces the new value with the file's content.
 */
#include "library/Lecture.h"

#include "library/LibraryStore.h"

#include <QDir>

namespace vellumark {

Lecture::Lecture(const QString& title, const std::optional<QString>& localFilePath,
                 const std::optional<QString>& sourceURL, QObject* parent)
    : QObject(parent)
{
    // The declared defaults are in place; then the initial values go through
    // the setters, as every later assignment does.
    setId(QUuid::createUuid());
    setTitle(title);
    setLocalFilePath(localFilePath);
    setSourceURL(sourceURL);
    setDateAdded(QDateTime::currentDateTimeUtc());
    setDuration(0);
    setStatusRaw(QStringLiteral("pending"));
    setFolderID(std::nullopt);
}

Lecture::Lecture(const LectureData& data, const std::array<std::optional<QString>, 3>& externalFileNames,
                 ExternalLoader loader, QObject* parent)
    : QObject(parent)
    , m_data(data)
    , m_loader(std::move(loader))
{
    // Index i of the file names belongs to the field that externalIndex() maps to i. A field with
    // no file name starts as loaded, so its in-memory value is used as it is and the loader is
    // never asked.
    for (std::size_t index = 0; index < m_external.size(); ++index)
        m_external[index] = ExternalReference{externalFileNames[index], !externalFileNames[index].has_value()};
}

Lecture::~Lecture() = default;

QList<SchemaProperty> Lecture::schemaMetadata()
{
    using Kind = SchemaProperty::Kind;
    const auto external = SchemaProperty::Storage::external;
    // The three keys with external storage are the three fields externalIndex() maps. The flag
    // after the kind is set for each key that a stored record may lack.
    return {
        {QStringLiteral("id"), Kind::uuid, false, QVariant()},
        {QStringLiteral("title"), Kind::text, false, QString()},
        {QStringLiteral("localFilePath"), Kind::text, true, QVariant()},
        {QStringLiteral("sourceURL"), Kind::text, true, QVariant()},
        {QStringLiteral("channelName"), Kind::text, true, QVariant()},
        {QStringLiteral("dateAdded"), Kind::date, false, QVariant()},
        {QStringLiteral("duration"), Kind::number, false, 0.0},
        {QStringLiteral("statusRaw"), Kind::text, false, QStringLiteral("pending")},
        {QStringLiteral("transcriptData"), Kind::data, true, QVariant(), external},
        {QStringLiteral("screenshotTimestamps"), Kind::data, true, QVariant()},
        {QStringLiteral("folderID"), Kind::uuid, true, QVariant()},
        {QStringLiteral("keyframeData"), Kind::data, true, QVariant(), external},
        {QStringLiteral("notesData"), Kind::data, true, QVariant()},
        {QStringLiteral("marginNotesData"), Kind::data, true, QVariant()},
        {QStringLiteral("highlightsData"), Kind::data, true, QVariant()},
        {QStringLiteral("notesInlineNotesData"), Kind::data, true, QVariant()},
        {QStringLiteral("notesMarginNotesData"), Kind::data, true, QVariant()},
        {QStringLiteral("notesHighlightsData"), Kind::data, true, QVariant()},
        {QStringLiteral("transcribedWithModelID"), Kind::text, true, QVariant()},
        {QStringLiteral("desiredModelID"), Kind::text, true, QVariant()},
        {QStringLiteral("consolidatedData"), Kind::data, true, QVariant(), external},
        {QStringLiteral("consolidatedWithModelID"), Kind::text, true, QVariant()},
        {QStringLiteral("consolidationOverride"), Kind::boolean, true, QVariant()},
        {QStringLiteral("exportDirectoryName"), Kind::text, true, QVariant()},
        {QStringLiteral("statusBeforeRun"), Kind::text, true, QVariant()},
        {QStringLiteral("deletionInProgress"), Kind::text, true, QVariant()},
        // Absent in earlier libraries, where it reads as false.
        {QStringLiteral("notesChangedSinceExport"), Kind::boolean, true, QVariant()},
    };
}

// Gives −1 for every field that is not external. assigned() tests for −1, and the lazy readers are
// called only with the three external fields.
int Lecture::externalIndex(LectureField field)
{
    switch (field) {
    case LectureField::transcriptData: return 0;
    case LectureField::keyframeData: return 1;
    case LectureField::consolidatedData: return 2;
    default: return -1;
    }
}

std::optional<QByteArray> Lecture::loadExternal(LectureField field, const std::optional<QByteArray>& value) const
{
    // The first call settles the field's value for good, even though it runs from const accessors.
    ExternalReference& reference = m_external[std::size_t(externalIndex(field))];
    if (reference.loaded)
        return value;
    reference.loaded = true;
    // With no file name or no loader, the field becomes empty. A loader that returns nothing also
    // leaves the field absent, and it is not tried again.
    std::optional<QByteArray> bytes = reference.fileName && m_loader ? m_loader(*reference.fileName) : std::nullopt;
    switch (field) {
    case LectureField::transcriptData: m_data.transcriptData = bytes; break;
    case LectureField::keyframeData: m_data.keyframeData = bytes; break;
    case LectureField::consolidatedData: m_data.consolidatedData = bytes; break;
    default: break;
    }
    return bytes;
}

std::optional<QByteArray> Lecture::transcriptData() const
{
    return loadExternal(LectureField::transcriptData, m_data.transcriptData);
}

Lecture::DataReference Lecture::transcriptDataReference() const
{
    const ExternalReference& reference = m_external[std::size_t(externalIndex(LectureField::transcriptData))];
    // Gives the bytes when they are in memory; otherwise it gives only the file's path, so the
    // caller can use the file without loading it. Example: a transcript stored as a file and not
    // yet read gives no bytes and the path; after setTranscriptData() it gives the bytes and no
    // path.
    if (reference.loaded || !reference.fileName || !m_store)
        return {m_data.transcriptData, std::nullopt};
    // A name that is not of the store's own form reads as absent.
    return {std::nullopt, m_store->dataFilePath(*reference.fileName)};
}

std::optional<QByteArray> Lecture::keyframeData() const
{
    return loadExternal(LectureField::keyframeData, m_data.keyframeData);
}

std::optional<QByteArray> Lecture::consolidatedData() const
{
    return loadExternal(LectureField::consolidatedData, m_data.consolidatedData);
}

void Lecture::assigned(LectureField field)
{
    // The flag is set before the signal, so a slot that reads the field back sees the assigned
    // value, not the file's content.
    const int external = externalIndex(field);
    if (external >= 0)
        m_external[std::size_t(external)].loaded = true;
    Q_EMIT changed(field);
}

// Each setter stores the value and calls assigned(). The member name also names the LectureField,
// so each listed member needs a LectureField of the same name.
#define VELLUMARK_LECTURE_SETTER(Setter, member, Type)                                                                 \
    void Lecture::Setter(const Type& value)                                                                            \
    {                                                                                                                  \
        m_data.member = value;                                                                                         \
        assigned(LectureField::member);                                                                                \
    }

VELLUMARK_LECTURE_SETTER(setId, id, QUuid)
VELLUMARK_LECTURE_SETTER(setTitle, title, QString)
VELLUMARK_LECTURE_SETTER(setLocalFilePath, localFilePath, std::optional<QString>)
VELLUMARK_LECTURE_SETTER(setSourceURL, sourceURL, std::optional<QString>)
VELLUMARK_LECTURE_SETTER(setChannelName, channelName, std::optional<QString>)
VELLUMARK_LECTURE_SETTER(setDateAdded, dateAdded, QDateTime)
VELLUMARK_LECTURE_SETTER(setStatusRaw, statusRaw, QString)
VELLUMARK_LECTURE_SETTER(setTranscriptData, transcriptData, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setScreenshotTimestamps, screenshotTimestamps, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setFolderID, folderID, std::optional<QUuid>)
VELLUMARK_LECTURE_SETTER(setKeyframeData, keyframeData, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setNotesData, notesData, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setMarginNotesData, marginNotesData, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setHighlightsData, highlightsData, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setNotesInlineNotesData, notesInlineNotesData, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setNotesMarginNotesData, notesMarginNotesData, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setNotesHighlightsData, notesHighlightsData, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setTranscribedWithModelID, transcribedWithModelID, std::optional<QString>)
VELLUMARK_LECTURE_SETTER(setDesiredModelID, desiredModelID, std::optional<QString>)
VELLUMARK_LECTURE_SETTER(setConsolidatedData, consolidatedData, std::optional<QByteArray>)
VELLUMARK_LECTURE_SETTER(setConsolidatedWithModelID, consolidatedWithModelID, std::optional<QString>)
VELLUMARK_LECTURE_SETTER(setConsolidationOverride, consolidationOverride, std::optional<bool>)
VELLUMARK_LECTURE_SETTER(setExportDirectoryName, exportDirectoryName, std::optional<QString>)
VELLUMARK_LECTURE_SETTER(setStatusBeforeRun, statusBeforeRun, std::optional<QString>)
VELLUMARK_LECTURE_SETTER(setDeletionInProgress, deletionInProgress, std::optional<QString>)

#undef VELLUMARK_LECTURE_SETTER

void Lecture::setNotesChangedSinceExport(bool value)
{
    // bool and double are passed by value, so these two setters are written out instead of using
    // the macro, whose setters take const references.
    m_data.notesChangedSinceExport = value;
    assigned(LectureField::notesChangedSinceExport);
}

void Lecture::setDuration(double value)
{
    m_data.duration = value;
    assigned(LectureField::duration);
}

std::optional<QByteArray> Lecture::dataField(LectureField field) const
{
    // The external fields go through their accessors so that they load on demand; the others are
    // read directly. Fields that hold no bytes give nothing, which looks the same as an empty byte
    // field.
    switch (field) {
    case LectureField::transcriptData: return transcriptData();
    case LectureField::screenshotTimestamps: return m_data.screenshotTimestamps;
    case LectureField::keyframeData: return keyframeData();
    case LectureField::notesData: return m_data.notesData;
    case LectureField::marginNotesData: return m_data.marginNotesData;
    case LectureField::highlightsData: return m_data.highlightsData;
    case LectureField::notesInlineNotesData: return m_data.notesInlineNotesData;
    case LectureField::notesMarginNotesData: return m_data.notesMarginNotesData;
    case LectureField::notesHighlightsData: return m_data.notesHighlightsData;
    case LectureField::consolidatedData: return consolidatedData();
    default: return std::nullopt;
    }
}

void Lecture::setDataField(LectureField field, const std::optional<QByteArray>& value)
{
    // Each case uses the field's setter, so changed() is emitted and an external field is marked
    // loaded.
    switch (field) {
    case LectureField::transcriptData: setTranscriptData(value); break;
    case LectureField::screenshotTimestamps: setScreenshotTimestamps(value); break;
    case LectureField::keyframeData: setKeyframeData(value); break;
    case LectureField::notesData: setNotesData(value); break;
    case LectureField::marginNotesData: setMarginNotesData(value); break;
    case LectureField::highlightsData: setHighlightsData(value); break;
    case LectureField::notesInlineNotesData: setNotesInlineNotesData(value); break;
    case LectureField::notesMarginNotesData: setNotesMarginNotesData(value); break;
    case LectureField::notesHighlightsData: setNotesHighlightsData(value); break;
    case LectureField::consolidatedData: setConsolidatedData(value); break;
    // Any field that is not a byte field stops a debug build here and does nothing in a build
    // without assertions.
    default: Q_ASSERT_X(false, "Lecture::setDataField", "not a data field"); break;
    }
}

} // namespace vellumark
