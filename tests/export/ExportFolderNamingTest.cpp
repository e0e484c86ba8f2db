// Export folder names of lectures that share a date and a title: who keeps
// the date-and-title name, the numbered name the other one gets, and which
// lecture a shared folder belongs to.

#include "export/ExportFolderNaming.h"
#include "export/ExportFolderRecord.h"
#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "library/SettingsAccessors.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vellumark;
using OwnExport = ExportFolderNaming::OwnExport;

namespace {

// Each lecture that Library::add makes is dated this moment plus one minute for each lecture added
// so far, so every name built from it starts with the same day. Lectures added later are also
// dated later: the first at 10:01, the second at 10:02.
const QDateTime added(QDate(2024, 3, 5), QTime(10, 0));
// This is the date-and-title name that a lecture titled "Optics" gets on that day, and most
// expected results are written in terms of it.
const QString optics = QStringLiteral("2024-03-05 Optics");

QString numbered(int number)
{
    // numbered(2) gives "2024-03-05 Optics (2)". This is the form that the tests expect when a
    // lecture moves aside from the date-and-title name.
    return optics + QStringLiteral(" (%1)").arg(number);
}

// Record describes one lecture for Library::add. storedName becomes the lecture's export directory
// name, and running puts its id into the set that isRunning reports. The status defaults to
// "pending".
struct Record
{
    QString title;
    QString status = QStringLiteral("pending");
    std::optional<QString> storedName = std::nullopt;
    bool running = false;
};

// Lectures that live outside any store, added on one day.
struct Library
{
    // owned keeps the lectures alive. lectures holds the same objects as raw pointers, in the
    // order they were added, for the naming functions. The pointers stay valid as owned grows
    // because moving a unique_ptr does not move the Lecture it points to.
    std::vector<std::unique_ptr<Lecture>> owned;
    QList<Lecture*> lectures;
    QSet<QUuid> running;

    // A lecture's status, stored name and running flag come from the Record. Its title is the only
    // constructor argument that varies.
    Lecture* add(const Record& record)
    {
        owned.push_back(std::make_unique<Lecture>(record.title, std::nullopt, std::nullopt));
        Lecture* lecture = owned.back().get();
        // owned.size() already counts the new lecture, so the first lecture is at 10:01 and the
        // third at 10:03. This fixes which of two lectures was added first.
        lecture->setDateAdded(added.addSecs(qint64(owned.size()) * 60));
        lecture->setStatusRaw(record.status);
        lecture->setExportDirectoryName(record.storedName);
        // Only ids collected here make the query from isRunning answer true.
        if (record.running)
            running.insert(lecture->id());
        lectures.append(lecture);
        return lecture;
    }

    // The query captures this, so it reads the set as it is at call time, and the Library must
    // outlive it.
    ExportFolderNaming::RunningQuery isRunning() const
    {
        return [this](const QUuid& id) { return running.contains(id); };
    }
};

} // namespace

// The name a lecture's first export stores; nothing for a lecture that
// stores one already.
TEST(ExportFolderNamingTest, TheNameGoesToWhoHoldsItAndTheOtherLectureGetsTheFirstFreeNumber)
{
    const QString pending = QStringLiteral("pending");
    const QString complete = QStringLiteral("complete");
    // others are added before own, so own comes last in the list that chooseName sees. ownExport
    // says whether own's export exists. namesOnDisk lists the items found in the roots. An empty
    // expected value means own already stores a name, so chooseName is not called.
    struct Case
    {
        const char* name;
        QList<Record> others;
        Record own;
        OwnExport ownExport;
        QSet<QString> namesOnDisk;
        std::optional<QString> expected;
    };
    // Trace of "numbers taken by stored names, date-and-title names and the disk". The complete
    // "Optics" lecture holds the plain name. "Waves" stores (2). The pending "Optics (3)" has the
    // date-and-title name "2024-03-05 Optics (3)", which takes 3. The disk has (4). The first free
    // number is therefore 5. Comparisons fold letter case and compare composed and decomposed
    // accents as one, as the café and études cases show.
    const Case cases[] = {
        {"no other lecture of the name", {{"Waves", complete}}, {"Optics"}, OwnExport::absent, {}, optics},
        {"another lecture that moved aside already", {{"Optics", complete, numbered(2)}}, {"Optics"}, OwnExport::absent, {},
         optics},
        {"a lecture that stores its name keeps it", {{"Optics", complete}}, {"Optics", pending, numbered(7)},
         OwnExport::present, {}, std::nullopt},
        {"a pending lecture of the name: the name is taken and kept", {{"Optics", pending}}, {"Optics"}, OwnExport::absent,
         {}, optics},
        {"an exported lecture of the name", {{"Optics", complete}}, {"Optics"}, OwnExport::absent, {}, numbered(2)},
        {"a lecture whose export went missing", {{"Optics", "missing"}}, {"Optics"}, OwnExport::present, {}, numbered(2)},
        {"a lecture storing the name, whatever its status", {{"Waves", "failed", optics}}, {"Optics"}, OwnExport::absent, {},
         numbered(2)},
        {"a pending lecture storing the name, beside an own export", {{"Optics", pending, optics}}, {"Optics"},
         OwnExport::present, {}, numbered(2)},
        {"numbers taken by stored names, date-and-title names and the disk",
         {{"Optics", complete}, {"Waves", pending, numbered(2)}, {"Optics (3)", pending}},
         {"Optics"},
         OwnExport::absent,
         {numbered(4), QStringLiteral("Physics")},
         numbered(5)},
        {"an item of the name in a root that no lecture holds", {}, {"Optics"}, OwnExport::absent, {optics}, numbered(2)},
        {"the lecture's own export, written before names were stored", {}, {"Optics"}, OwnExport::present, {optics}, optics},
        {"a run of the other lecture that began before this one was exported",
         {{"Optics", "transcribing", std::nullopt, true}}, {"Optics"}, OwnExport::absent, {}, numbered(2)},
        {"the same run when this lecture's export was written before",
         {{"Optics", "transcribing", std::nullopt, true}}, {"Optics"}, OwnExport::present, {}, optics},
        {"titles that differ only in how an accent is encoded", {{QStringLiteral("Cafe\u0301"), complete}},
         {QStringLiteral("Caf\u00e9")}, OwnExport::absent, {}, QStringLiteral("2024-03-05 Caf\u00e9 (2)")},
        {"an item on disk whose name differs only in how an accent is encoded", {}, {QStringLiteral("Caf\u00e9")},
         OwnExport::absent, {QStringLiteral("2024-03-05 Caf\u00e9")}, QStringLiteral("2024-03-05 Caf\u00e9 (2)")},
        // FAT and exFAT take these for one name.
        {"titles that differ only in letter case", {{"optics", complete}}, {"Optics"}, OwnExport::absent, {}, numbered(2)},
        {"a stored name that differs only in letter case", {{"Waves", complete, QStringLiteral("2024-03-05 OPTICS")}}, {"Optics"},
         OwnExport::absent, {}, numbered(2)},
        {"an item on disk whose name differs only in letter case", {}, {QStringLiteral("\u00c9tudes")}, OwnExport::absent,
         {QStringLiteral("2024-03-05 \u00e9tudes")}, QStringLiteral("2024-03-05 \u00c9tudes (2)")},
        {"numbers taken in another letter case", {{"Optics", complete}, {"Waves", pending, QStringLiteral("2024-03-05 optics (2)")}},
         {"Optics"}, OwnExport::absent, {QStringLiteral("2024-03-05 OPTICS (3)")}, numbered(4)},
        {"the lecture's own export beside another lecture's name in another case", {{"optics", complete}}, {"Optics"},
         OwnExport::present, {optics}, numbered(2)},
    };
    // Each case gets a fresh Library, so lectures and running ids never carry over between cases.
    for (const Case& c : cases) {
        Library library;
        for (const Record& other : c.others)
            library.add(other);
        Lecture* own = library.add(c.own);
        // The date-and-title name does not depend on the minute.
        ASSERT_EQ(ExportManager::exportDirectoryName(own->dateAdded(), own->title()).left(11), optics.left(11)) << c.name;
        // needsStoredName must be false exactly when the case gives no expected name. For example,
        // own storing numbered(7) already has a name.
        ASSERT_EQ(ExportFolderNaming::needsStoredName(*own), c.expected.has_value()) << c.name;
        if (c.expected) {
            // own is in library.lectures as well, so chooseName is passed the lecture it is naming
            // among all the others.
            EXPECT_EQ(ExportFolderNaming::chooseName(*own, library.lectures, c.ownExport, library.isRunning(), c.namesOnDisk),
                      *c.expected)
                << c.name;
        }
    }
}

TEST(ExportFolderNamingTest, ANumberedNameKeepsItsNumberWithinTheNameLimit)
{
    // Sixty flags of eight bytes each: the date-and-title name is cut to the limit.
    QString title;
    // A flag is two regional indicators: four UTF-16 units and eight UTF-8 bytes. So the 60 flags
    // here make 240 units and 480 bytes.
    for (int index = 0; index < 60; ++index)
        title += QStringLiteral("\U0001F1E9\U0001F1EA");
    const QString name = ExportManager::exportDirectoryName(added, title);
    // This confirms that the plain name was itself cut down to the byte limit before any number is
    // added.
    ASSERT_LE(name.toUtf8().size(), ExportManager::maximumNameBytes);
    for (const int number : {2, 10, 1234}) {
        const QString suffix = QStringLiteral(" (%1)").arg(number);
        const QString result = ExportManager::numberedDirectoryName(name, number);
        EXPECT_TRUE(result.endsWith(suffix)) << number;
        EXPECT_LE(result.toUtf8().size(), ExportManager::maximumNameBytes) << number;
        // The numbered name must be a prefix of the cut name followed by the suffix. The suffix
        // takes the place of some of the title and is not simply appended past the limit.
        EXPECT_TRUE(name.startsWith(result.chopped(suffix.size()))) << number;
        // After removing " (n)" and the 11-character date prefix, what remains must be a multiple
        // of four UTF-16 units. For example, 29 flags remain as 116 units, so no flag or surrogate
        // pair is split.
        EXPECT_EQ((result.chopped(suffix.size()).size() - optics.left(11).size()) % 4, 0) << number << ": whole flags only";
        EXPECT_TRUE(ExportManager::isUsableDirectoryName(result)) << number;
    }

    Library library;
    library.add({title, QStringLiteral("complete")});
    Lecture* own = library.add({title});
    // An empty running query and an empty disk list leave only the complete lecture holding the
    // cut name. Own therefore gets number 2.
    const QString chosen = ExportFolderNaming::chooseName(*own, library.lectures, OwnExport::absent, {}, {});
    EXPECT_EQ(chosen, ExportManager::numberedDirectoryName(name, 2));
    own->setExportDirectoryName(chosen);
    // Once it is stored, exportDirectoryName(lecture) returns the stored name and no longer
    // rebuilds the date-and-title name.
    EXPECT_EQ(ExportManager::exportDirectoryName(*own), chosen);
}

// A stored name is read back from the record: one that cannot name a folder
// inside a root is passed over for the date-and-title name.
TEST(ExportFolderNamingTest, AStoredNameThatNamesNoSingleFolderIsPassedOver)
{
    // These are the empty name, the two dot names, names that contain a separator, an embedded
    // NUL, and 256 ASCII characters, which is 256 UTF-8 bytes.
    const QString cases[] = {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../elsewhere"),
                             QStringLiteral("a/b"), QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("byte"),
                             QString(256, u'x')};
    for (const QString& stored : cases) {
        Lecture lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
        lecture.setDateAdded(added);
        lecture.setExportDirectoryName(stored);
        // Every one of these falls back to the date-and-title name built from the title and the
        // date added.
        EXPECT_EQ(ExportManager::exportDirectoryName(lecture), optics) << stored.toStdString();
    }
    Lecture lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
    lecture.setDateAdded(added);
    // 255 ASCII characters are 255 bytes. A name of this length is still used as stored, unlike
    // the 256-character case above.
    lecture.setExportDirectoryName(QString(255, u'x'));
    EXPECT_EQ(ExportManager::exportDirectoryName(lecture), QString(255, u'x'));
}

// Whose a folder is when lectures resolve to one name: a lecture not yet
// exported under a name an exported one holds has none; lectures that already
// share a folder both hold it, so deleting one leaves it to the other.
TEST(ExportFolderNamingTest, AFolderBelongsToTheLecturesThatHoldItsNameMostStrongly)
{
    // firstOwns and secondOwns are the expected results of hasOwnFolderName. heldByOtherThanFirst
    // and heldByOtherThanSecond are the expected results of isFolderHeldByAnother for each
    // lecture. For example, take an exported and a pending "Optics": the exported lecture owns the
    // folder and no one else holds it, while the pending lecture owns nothing and its folder is
    // held by the exported one.
    struct Case
    {
        const char* name;
        Record first;
        Record second;
        bool firstOwns;
        bool secondOwns;
        bool heldByOtherThanFirst;
        bool heldByOtherThanSecond;
    } cases[] = {
        {"an exported and a pending lecture", {"Optics", "complete"}, {"Optics", "pending"}, true, false, false, true},
        {"two exported lectures sharing a folder", {"Optics", "complete"}, {"Optics", "complete"}, true, true, true, true},
        {"a stored name and a lecture whose title reads like it", {"Optics", "complete", numbered(2)},
         {"Optics (2)", "complete"}, true, false, false, true},
        {"a numbered lecture beside the dated one", {"Optics", "complete"}, {"Optics", "complete", numbered(2)}, true, true,
         false, false},
        {"an exported lecture and a pending one whose title differs only in letter case", {"Optics", "complete"},
         {"OPTICS", "pending"}, true, false, false, true},
        {"names that differ only in letter case, both stored", {"Optics", "complete", optics},
         {"optics", "complete", QStringLiteral("2024-03-05 optics")}, true, true, true, true},
    };
    // The "stored name" case works because the title "Optics (2)" builds "2024-03-05 Optics (2)",
    // the same name the first lecture stores. The stored name wins.
    for (const Case& c : cases) {
        Library library;
        Lecture* first = library.add(c.first);
        Lecture* second = library.add(c.second);
        EXPECT_EQ(ExportFolderNaming::hasOwnFolderName(*first, library.lectures), c.firstOwns) << c.name;
        EXPECT_EQ(ExportFolderNaming::hasOwnFolderName(*second, library.lectures), c.secondOwns) << c.name;
        EXPECT_EQ(ExportFolderNaming::isFolderHeldByAnother(*first, library.lectures, std::nullopt), c.heldByOtherThanFirst)
            << c.name;
        EXPECT_EQ(ExportFolderNaming::isFolderHeldByAnother(*second, library.lectures, std::nullopt), c.heldByOtherThanSecond)
            << c.name;
        // Nothing in another place is held by them.
        EXPECT_FALSE(ExportFolderNaming::isFolderHeldByAnother(*first, library.lectures, QStringLiteral("Physics"))) << c.name;
    }
}

// Names an earlier version stored that differ in letter case alone are one
// folder only where the root takes them so: the disk decides, and without a
// way to ask it the folder is left to the other lecture.
TEST(ExportFolderNamingTest, NamesStoredInTwoLetterCasesAreOneFolderOnlyWhereTheRootSaysSo)
{
    Library library;
    // These two stored names differ only in letter case. Whether they are one folder depends on
    // the root.
    Lecture* upper = library.add({"Optics", "complete", optics});
    Lecture* lower = library.add({"optics", "complete", QStringLiteral("2024-03-05 optics")});
    // answering(one) builds a disk query that ignores both names it is given and always returns
    // one.
    const auto answering = [](bool one) {
        return [one](const QString&, const QString&) { return one; };
    };
    // Without a disk query, the names are taken as one folder, and the other lecture holds it.
    EXPECT_TRUE(ExportFolderNaming::isFolderHeldByAnother(*upper, library.lectures, std::nullopt));
    EXPECT_TRUE(ExportFolderNaming::isFolderHeldByAnother(*upper, library.lectures, std::nullopt, answering(true)));
    EXPECT_FALSE(ExportFolderNaming::isFolderHeldByAnother(*upper, library.lectures, std::nullopt, answering(false)));
    // When the disk says the names are two items, neither lecture's folder is held by the other.
    EXPECT_FALSE(ExportFolderNaming::isFolderHeldByAnother(*lower, library.lectures, std::nullopt, answering(false)));
    // One name, one folder: the disk is not asked.
    Lecture* same = library.add({"Optics", "complete", optics});
    // same stores exactly upper's name, so the query's answer of false is not consulted.
    EXPECT_TRUE(ExportFolderNaming::isFolderHeldByAnother(*same, library.lectures, std::nullopt, answering(false)));

    const QString folder = SettingsAccessors::exportRootURL() + QStringLiteral("/Letter case");
    // This clears what an earlier run may have left, so the checks below see only the folders made
    // here.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/") + optics));
    // The two names are identical and the folder exists, so they are one item.
    EXPECT_TRUE(ExportFolderNaming::namesAreOneItemIn(folder, optics, optics));
    EXPECT_FALSE(ExportFolderNaming::namesAreOneItemIn(folder, optics, QStringLiteral("2024-03-05 optics")))
        << "a root that keeps letter case: the other name is no item";
    // A second folder whose name differs only in case now exists beside the first, so the two
    // names are separate items.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/2024-03-05 optics")));
    EXPECT_FALSE(ExportFolderNaming::namesAreOneItemIn(folder, optics, QStringLiteral("2024-03-05 optics")))
        << "two folders";
    QDir(folder).removeRecursively();
}

// Lectures read into plain values, each with its library folder's place: a
// name held in two places is a folder in each, found in its own place only.
TEST(ExportFolderNamingTest, ANameHeldInTwoPlacesIsAFolderInEach)
{
    using Claim = ExportFolderNaming::NameClaim;
    // A place of nullopt means directly inside the root. Other places come from placeOfFolder,
    // which the cases show maps "Art?" to the same place as "Art".
    const std::optional<QString> atTheTop;
    const std::optional<QString> art = ExportFolderNaming::placeOfFolder(QStringLiteral("Art"));
    const std::optional<QString> math = ExportFolderNaming::placeOfFolder(QStringLiteral("Math"));
    // Each Claim is a name, a strength and a place. In the case names, 0 is a pending lecture, 2
    // is a lecture that stores the name, and 1 is otherwise.
    struct Case
    {
        const char* name;
        QList<Claim> claims;
        QList<bool> own;
        QList<bool> shared;
    };
    // Trace of "names and places compared without letter case". The lowercase name in "ART" at
    // strength 1 meets optics in art at strength 2. They are one name in one place, so only the
    // stronger claim owns the folder, and nothing is shared.
    const Case cases[] = {
        {"two lectures holding the name in two library folders", {{optics, 1, art}, {optics, 1, math}}, {true, true},
         {true, true}},
        {"one of them stores it", {{optics, 2, art}, {optics, 1, atTheTop}}, {true, true}, {true, true}},
        {"two lectures in one folder", {{optics, 1, art}, {optics, 1, art}}, {true, true}, {false, false}},
        {"a stored name beside a pending lecture in one folder", {{optics, 2, art}, {optics, 0, art}}, {true, false},
         {false, false}},
        {"a pending lecture in another folder holds nothing", {{optics, 2, art}, {optics, 0, math}}, {true, false},
         {false, false}},
        {"two pending lectures, no one holds the name", {{optics, 0, art}, {optics, 0, math}}, {true, true}, {false, false}},
        {"folder names compared as their directories",
         {{optics, 1, ExportFolderNaming::placeOfFolder(QStringLiteral("Art?"))}, {optics, 1, art}},
         {true, true},
         {false, false}},
        {"names and places compared without letter case",
         {{QStringLiteral("2024-03-05 optics"), 1, ExportFolderNaming::placeOfFolder(QStringLiteral("ART"))}, {optics, 2, art}},
         {false, true},
         {false, false}},
        {"names and places compared in composed form",
         {{QStringLiteral("2024-03-05 Cafe\u0301"), 1, QStringLiteral("Cafe\u0301")},
          {QStringLiteral("2024-03-05 Caf\u00e9"), 2, QStringLiteral("Caf\u00e9")}},
         {false, true},
         {false, false}},
    };
    for (const Case& c : cases) {
        // ownerships answers one entry per claim, in the same order. The size assertion guards the
        // at() calls below.
        const QList<ExportFolderNaming::Ownership> ownerships = ExportFolderNaming::ownerships(c.claims);
        ASSERT_EQ(ownerships.size(), c.claims.size()) << c.name;
        for (qsizetype index = 0; index < ownerships.size(); ++index) {
            EXPECT_EQ(ownerships.at(index).ownFolder, c.own.at(index)) << c.name << ", lecture " << index;
            EXPECT_EQ(ownerships.at(index).sharedAcrossPlaces, c.shared.at(index)) << c.name << ", lecture " << index;
        }
    }
}

// A library written before every export stored its name: the lectures whose
// exports were written and found keep them; a lecture that never exported
// takes no folder, whoever's it is.
TEST(ExportFolderNamingTest, TheNamesOfExportsFoundAreStoredOnTheirLectures)
{
    using Entry = ExportManager::DiskExportEntry;
    const QString complete = QStringLiteral("complete");
    const QString pending = QStringLiteral("pending");
    struct Case
    {
        const char* name;
        QList<Record> lectures;
        QList<Entry> entries;
        // The lectures given the name, by position.
        QList<int> named;
    };
    // Both "missing" and complete lectures count as exported. With two of them, the earlier
    // dateAdded from Library::add wins. A lecture that already stores the name keeps it, so
    // nothing new is named. In another place, only a sole exported lecture of the name is named.
    const Case cases[] = {
        {"a complete lecture and its export", {{"Optics", complete}}, {{optics, std::nullopt}}, {0}},
        {"a failed lecture that never exported, and an export of its name", {{"Optics", "failed"}}, {{optics, std::nullopt}}, {}},
        {"a pending lecture that never exported, and an export of its name", {{"Optics", pending}}, {{optics, std::nullopt}}, {}},
        {"no export found", {{"Optics", complete}}, {{numbered(2), std::nullopt}}, {}},
        {"one folder of two lectures: the complete one", {{"Optics", pending}, {"Optics", complete}}, {{optics, std::nullopt}},
         {1}},
        {"one folder of two lectures that never exported: no one's", {{"Optics", pending}, {"Optics", "failed"}},
         {{optics, std::nullopt}},
         {}},
        {"one folder of two exported lectures: the one added first", {{"Optics", "missing"}, {"Optics", complete}},
         {{optics, std::nullopt}},
         {0}},
        {"a lecture that stores the name keeps the folder", {{"Waves", pending, optics}, {"Optics", complete}},
         {{optics, std::nullopt}},
         {}},
        {"an export in another place, the name's only lecture", {{"Optics", "missing"}}, {{optics, QStringLiteral("Physics")}},
         {0}},
        {"an export in another place, the name's only lecture, never exported", {{"Optics", pending}},
         {{optics, QStringLiteral("Physics")}},
         {}},
        {"an export in another place, two lectures of the name", {{"Optics", complete}, {"Optics", pending}},
         {{optics, QStringLiteral("Physics")}},
         {}},
    };
    for (const Case& c : cases) {
        Library library;
        for (const Record& record : c.lectures)
            library.add(record);
        QList<const Lecture*> expected;
        for (const int position : c.named)
            expected.append(library.lectures.at(position));
        // The call returns the lectures it gave a name to, in list order, and sets that name on
        // each of them.
        const QList<Lecture*> named = ExportFolderNaming::storeNamesOfFoundExports(c.entries, library.lectures);
        EXPECT_EQ(QList<const Lecture*>(named.cbegin(), named.cend()), expected) << c.name;
        for (qsizetype position = 0; position < library.lectures.size(); ++position) {
            const Lecture* lecture = library.lectures.at(position);
            // Named lectures must now store optics. Every other lecture keeps the stored name its
            // Record gave it, which may be none.
            const std::optional<QString> stored = c.named.contains(int(position)) ? std::optional(optics)
                                                                                   : c.lectures.at(position).storedName;
            EXPECT_EQ(lecture->exportDirectoryName(), stored) << c.name << ", lecture " << position;
        }
    }
}

// The same where the folders found say whose they are: a folder whose record
// names another lecture (another library's on a shared root), or cannot be
// read, is stored on no lecture; one whose record names a lecture is that
// lecture's alone.
TEST(ExportFolderNamingTest, AFolderFoundIsStoredOnlyOnTheLectureItsRecordNames)
{
    using Reading = ExportFolderRecord::Reading;
    const QString complete = QStringLiteral("complete");
    // The lecture the record names, by position; -1 for another library's
    // lecture, -2 for a record that cannot be read.
    constexpr int anotherLibrarys = -1;
    // Each record names a lecture by position. The two negative values stand for the other kinds
    // of record.
    constexpr int unreadable = -2;
    struct Case
    {
        const char* name;
        QList<Record> lectures;
        std::optional<QString> place;
        int owner;
        QList<int> named;
    } cases[] = {
        {"the lecture's own", {{"Optics", complete}}, std::nullopt, 0, {0}},
        {"another library's lecture's, at the top", {{"Optics", complete}}, std::nullopt, anotherLibrarys, {}},
        {"another library's lecture's, elsewhere", {{"Optics", "missing"}}, QStringLiteral("Physics"), anotherLibrarys, {}},
        {"a record that cannot be read", {{"Optics", complete}}, std::nullopt, unreadable, {}},
        {"two exported lectures: the one it names, not the one added first", {{"Optics", "missing"}, {"Optics", complete}},
         std::nullopt, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        for (const Record& record : c.lectures)
            library.add(record);
        // A fresh random id matches no lecture in the library, which stands for another library's
        // lecture on the same root.
        const Reading record = c.owner == unreadable      ? Reading{Reading::State::unreadable, {}}
                               : c.owner == anotherLibrarys ? Reading{Reading::State::lecture, QUuid::createUuid()}
                                                            : Reading{Reading::State::lecture, library.lectures.at(c.owner)->id()};
        // Each found entry carries its name, its place and the reading of its record.
        const QList<Lecture*> named = ExportFolderNaming::storeNamesOfFoundExports({{optics, c.place, record}}, library.lectures);
        QList<Lecture*> expected;
        for (const int position : c.named)
            expected.append(library.lectures.at(position));
        EXPECT_EQ(named, expected);
        for (qsizetype position = 0; position < library.lectures.size(); ++position) {
            // No Record here stores a name, so every lecture that is not named must still store
            // none.
            EXPECT_EQ(library.lectures.at(position)->exportDirectoryName(),
                      c.named.contains(int(position)) ? std::optional(optics) : std::nullopt)
                << "lecture " << position;
        }
    }
}

TEST(ExportFolderNamingTest, TheRootsAreListedAtTheTopAndOneFolderDown)
{
    const QString root = SettingsAccessors::exportRootURL();
    // One export sits at the top of the root, and one sits inside the library folder "Physics"
    // with an "images" folder below it.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/") + optics));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Physics/") + numbered(2) + QStringLiteral("/images")));
    const QSet<QString> names = ExportFolderNaming::namesInExportRoots();
    EXPECT_TRUE(names.contains(optics));
    EXPECT_TRUE(names.contains(QStringLiteral("Physics")));
    EXPECT_TRUE(names.contains(numbered(2)));
    // Only items at the top and one folder down are collected, so "images", at the third level, is
    // not.
    EXPECT_FALSE(names.contains(QStringLiteral("images"))) << "two folders down";
}
