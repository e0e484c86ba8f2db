/*
 * Merges duplicate folders and lectures in a LibraryStore. Folders whose names match once
 * lowercased and trimmed are merged into the earliest one created. Lectures are grouped by source
 * address, or else by local file path. In each group, comesBefore picks the one to keep, mergeInto
 * copies over the duplicates' annotations, keyframes and consolidated text, and the duplicate
 * records are removed. The store is saved only when something changed.
 */
#include "library/DeduplicationService.h"

#include "library/AnnotationCoding.h"
#include "library/Lecture.h"
#include "library/LectureFileCache.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/MarginNote.h"
#include "library/ScreenshotTimesCodec.h"
#include "library/TextHighlight.h"
#include "library/UserNote.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <map>

namespace vellumark {

namespace {

bool isHorizontalSpace(QChar character)
{
    // Tabs and Unicode space separators count as spaces. Newlines do not, so they survive the
    // trim.
    return character == QLatin1Char('\t') || character.category() == QChar::Separator_Space;
}

// Appends the duplicate's records whose ids the kept list lacks. Leaves the
// field alone when nothing is added or the result cannot be encoded.
template<typename Record>
void mergeList(Lecture& kept, const Lecture& duplicate, LectureField field)
{
    // Absent or undecodable duplicate bytes read as empty, so they add nothing.
    const QList<Record> extra = AnnotationCoding::decodeListOrEmpty<Record>(duplicate.dataField(field));
    if (extra.isEmpty())
        return;
    const std::optional<QByteArray> keptBytes = kept.dataField(field);
    std::optional<QList<Record>> merged =
        keptBytes ? AnnotationCoding::decodeList<Record>(*keptBytes) : std::optional<QList<Record>>(QList<Record>{});
    if (!merged) {
        // The kept bytes do not decode: the duplicate's readable list replaces
        // them only when nothing readable would be lost.
        merged = QList<Record>{};
    }
    QSet<QUuid> known;
    for (const Record& record : *merged)
        known.insert(record.id);
    bool added = false;
    // Ids are compared against everything already merged, so a duplicate's own repeated ids are
    // also added only once.
    for (const Record& record : extra) {
        if (known.contains(record.id))
            continue;
        known.insert(record.id);
        merged->append(record);
        added = true;
    }
    if (!added)
        return;
    // If encoding fails because a value is not finite, the kept field keeps its earlier bytes.
    const auto encoded = AnnotationCoding::encodeList(*merged);
    if (const auto* bytes = std::get_if<QByteArray>(&encoded))
        kept.setDataField(field, *bytes);
}

bool isEmptyData(const std::optional<QByteArray>& data)
{
    return !data || data->isEmpty();
}

// Keeps the best lecture of each group, removing the others.
bool reduceGroups(LibraryStore& store, const std::map<QString, QList<Lecture*>>& groups)
{
    bool changed = false;
    for (const auto& [key, members] : groups) {
        if (members.size() < 2)
            continue;
        QList<Lecture*> sorted = members;
        // The stable sort keeps the store's order among lectures that compare equal.
        std::stable_sort(sorted.begin(), sorted.end(), [](const Lecture* a, const Lecture* b) {
            return DeduplicationService::comesBefore(*a, *b);
        });
        Lecture* kept = sorted.first();
        for (qsizetype index = 1; index < sorted.size(); ++index) {
            Lecture* duplicate = sorted.at(index);
            DeduplicationService::mergeInto(*kept, *duplicate);
            // Only the record goes: the duplicate's media, mirror files and
            // export folder may hold what the kept lecture lacks.
            store.remove(duplicate);
        }
        changed = true;
    }
    return changed;
}

} // namespace

QString DeduplicationService::folderKey(const QString& name)
{
    // "  Physics\t" becomes "physics". Spaces inside the name are kept.
    const QString lower = name.toLower();
    qsizetype begin = 0;
    qsizetype end = lower.size();
    while (begin < end && isHorizontalSpace(lower.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(lower.at(end - 1)))
        --end;
    return lower.mid(begin, end - begin);
}

int DeduplicationService::statusRank(const Lecture& lecture)
{
    switch (lecture.status()) {
    case LectureStatus::pending:
        return 0;
    case LectureStatus::missing:
        return 1;
    case LectureStatus::failed:
        return 2;
    case LectureStatus::transcribing:
        return 3;
    case LectureStatus::capturingScreenshots:
        return 4;
    case LectureStatus::consolidating:
        return 5;
    case LectureStatus::generatingPage:
        return 6;
    case LectureStatus::complete:
        return 7;
    }
    // Reached only for a status value that no case covers, which then ranks lowest.
    return 0;
}

int DeduplicationService::screenshotCount(const Lecture& lecture)
{
    const std::optional<QByteArray> bytes = lecture.screenshotTimestamps();
    if (!bytes)
        return 0;
    const std::optional<QList<double>> times = ScreenshotTimesCodec::decode(*bytes);
    // A timestamp list that does not decode counts as zero screenshots.
    return times ? int(times->size()) : 0;
}

bool DeduplicationService::comesBefore(const Lecture& a, const Lecture& b)
{
    const int rankA = statusRank(a);
    const int rankB = statusRank(b);
    if (rankA != rankB)
        return rankA > rankB;
    const int countA = screenshotCount(a);
    const int countB = screenshotCount(b);
    if (countA != countB)
        return countA > countB;
    // On an equal rank and an equal screenshot count, the most recently added lecture is kept.
    return a.dateAdded() > b.dateAdded();
}

void DeduplicationService::mergeInto(Lecture& kept, const Lecture& duplicate)
{
    mergeList<UserNote>(kept, duplicate, LectureField::notesData);
    mergeList<MarginNote>(kept, duplicate, LectureField::marginNotesData);
    mergeList<TextHighlight>(kept, duplicate, LectureField::highlightsData);
    mergeList<UserNote>(kept, duplicate, LectureField::notesInlineNotesData);
    mergeList<MarginNote>(kept, duplicate, LectureField::notesMarginNotesData);
    mergeList<TextHighlight>(kept, duplicate, LectureField::notesHighlightsData);

    // The kept lecture's mirror files follow what its record gains.
    if (isEmptyData(kept.keyframeData()) && !isEmptyData(duplicate.keyframeData())) {
        kept.setKeyframeData(duplicate.keyframeData());
        // The mirror file is written under the kept lecture's id, so the cache matches the record
        // it now belongs to.
        LectureFileCache::writeKeyframe(*duplicate.keyframeData(), kept.id());
    }
    if (isEmptyData(kept.consolidatedData()) && !isEmptyData(duplicate.consolidatedData())) {
        kept.setConsolidatedData(duplicate.consolidatedData());
        // The model id is copied together with the consolidated data, so the two still describe
        // each other.
        kept.setConsolidatedWithModelID(duplicate.consolidatedWithModelID());
        LectureFileCache::writeConsolidated(*duplicate.consolidatedData(), kept.id());
    }
}

void DeduplicationService::deduplicate(LibraryStore& store)
{
    bool changed = false;

    // Folders with the same key become the earliest of them.
    std::map<QString, QList<LectureFolder*>> folderGroups;
    for (LectureFolder* folder : store.folders())
        folderGroups[folderKey(folder->name())].append(folder);
    for (auto& [key, group] : folderGroups) {
        if (group.size() < 2)
            continue;
        std::stable_sort(group.begin(), group.end(), [](const LectureFolder* a, const LectureFolder* b) {
            // The folder created earliest is kept.
            return a->dateCreated() < b->dateCreated();
        });
        LectureFolder* kept = group.first();
        // Lectures are listed once per group and moved to the kept folder before each duplicate
        // folder is removed.
        const QList<Lecture*> lectures = store.lectures();
        for (qsizetype index = 1; index < group.size(); ++index) {
            LectureFolder* duplicate = group.at(index);
            for (Lecture* lecture : lectures) {
                if (lecture->folderID() == duplicate->id())
                    lecture->setFolderID(kept->id());
            }
            store.remove(duplicate);
        }
        changed = true;
    }

    // Lectures: local imports by file path, web imports by address.
    const QList<Lecture*> lectures = store.lectures();
    std::map<QString, QList<Lecture*>> localGroups;
    std::map<QString, QList<Lecture*>> webGroups;
    for (Lecture* lecture : lectures) {
        // A lecture with a source address is grouped by it alone, even if it also has a local
        // path. A lecture with neither is never merged.
        if (const std::optional<QString> address = lecture->sourceURL())
            webGroups[*address].append(lecture);
        else if (const std::optional<QString> path = lecture->localFilePath())
            localGroups[*path].append(lecture);
    }
    // reduceGroups is called first in each expression, so a true value in changed cannot skip it
    // by short-circuit.
    changed = reduceGroups(store, localGroups) || changed;
    changed = reduceGroups(store, webGroups) || changed;

    if (!changed)
        return;
    // A failed save keeps the merge pending in the store, which tells the
    // user and tries again; it is not reported as done.
    QString reason;
    // The messages go to stdout only. The store decides how the user is told about a failed save.
    if (store.save(&reason)) {
        std::fputs("[Dedup] Library deduplicated — duplicate records removed.\n", stdout);
    } else {
        std::fputs(QStringLiteral("[Dedup] Duplicate records merged, but the library could not be saved: %1\n")
                       .arg(reason)
                       .toUtf8()
                       .constData(),
                   stdout);
    }
    std::fflush(stdout);
}

} // namespace vellumark
