// Export folder names of lectures that share a date and a title: who keeps
// the date-and-title name, the numbered name the other one gets, and which
// lecture a shared folder belongs to.

#include "export/ExportFolderNaming.h"
#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "library/SettingsAccessors.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vellumark;
using OwnExport = ExportFolderNaming::OwnExport;

namespace {

const QDateTime added(QDate(2024, 3, 5), QTime(10, 0));
const QString optics = QStringLiteral("2024-03-05 Optics");

QString numbered(int number)
{
    return optics + QStringLiteral(" (%1)").arg(number);
}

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
    std::vector<std::unique_ptr<Lecture>> owned;
    QList<Lecture*> lectures;
    QSet<QUuid> running;

    Lecture* add(const Record& record)
    {
        owned.push_back(std::make_unique<Lecture>(record.title, std::nullopt, std::nullopt));
        Lecture* lecture = owned.back().get();
        lecture->setDateAdded(added.addSecs(qint64(owned.size()) * 60));
        lecture->setStatusRaw(record.status);
        lecture->setExportDirectoryName(record.storedName);
        if (record.running)
            running.insert(lecture->id());
        lectures.append(lecture);
        return lecture;
    }

    ExportFolderNaming::RunningQuery isRunning() const
    {
        return [this](const QUuid& id) { return running.contains(id); };
    }
};

} // namespace

TEST(ExportFolderNamingTest, TheNameGoesToWhoHoldsItAndTheOtherLectureGetsTheFirstFreeNumber)
{
    const QString pending = QStringLiteral("pending");
    const QString complete = QStringLiteral("complete");
    struct Case
    {
        const char* name;
        QList<Record> others;
        Record own;
        OwnExport ownExport;
        QSet<QString> namesOnDisk;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"no other lecture of the name", {{"Waves", complete}}, {"Optics"}, OwnExport::absent, {}, std::nullopt},
        {"another lecture that moved aside already", {{"Optics", complete, numbered(2)}}, {"Optics"}, OwnExport::absent, {},
         std::nullopt},
        {"a lecture that stores its name keeps it", {{"Optics", complete}}, {"Optics", pending, numbered(7)},
         OwnExport::present, {}, std::nullopt},
        {"a pending lecture of the name: the name is taken and kept", {{"Optics", pending}}, {"Optics"}, OwnExport::absent,
         {}, optics},
        {"an exported lecture of the name", {{"Optics", complete}}, {"Optics"}, OwnExport::absent, {}, numbered(2)},
        {"a lecture whose export went missing", {{"Optics", "missing"}}, {"Optics"}, OwnExport::present, {}, numbered(2)},
        {"a lecture storing the name", {{"Waves", pending, optics}}, {"Optics"}, OwnExport::absent, {}, numbered(2)},
        {"numbers taken by stored names, date-and-title names and the disk",
         {{"Optics", complete}, {"Waves", pending, numbered(2)}, {"Optics (3)", pending}},
         {"Optics"},
         OwnExport::absent,
         {numbered(4), QStringLiteral("Physics")},
         numbered(5)},
        {"a run of the other lecture that began before this one was exported",
         {{"Optics", "transcribing", std::nullopt, true}}, {"Optics"}, OwnExport::absent, {}, numbered(2)},
        {"the same run when this lecture's export was written before",
         {{"Optics", "transcribing", std::nullopt, true}}, {"Optics"}, OwnExport::present, {}, optics},
        {"titles that differ only in how an accent is encoded", {{QStringLiteral("Cafe\u0301"), complete}},
         {QStringLiteral("Caf\u00e9")}, OwnExport::absent, {}, QStringLiteral("2024-03-05 Caf\u00e9 (2)")},
    };
    for (const Case& c : cases) {
        Library library;
        for (const Record& other : c.others)
            library.add(other);
        Lecture* own = library.add(c.own);
        // The date-and-title name does not depend on the minute.
        ASSERT_EQ(ExportManager::exportDirectoryName(own->dateAdded(), own->title()).left(11), optics.left(11)) << c.name;
        EXPECT_EQ(ExportFolderNaming::chooseName(*own, library.lectures, c.ownExport, library.isRunning(), c.namesOnDisk),
                  c.expected)
            << c.name;
        const bool numberedName = c.expected && *c.expected != ExportManager::exportDirectoryName(own->dateAdded(), own->title());
        EXPECT_EQ(ExportFolderNaming::needsNumberedName(*own, library.lectures, c.ownExport, library.isRunning()), numberedName)
            << c.name;
    }
}

TEST(ExportFolderNamingTest, ANumberedNameKeepsItsNumberWithinTheNameLimit)
{
    // Sixty flags of eight bytes each: the date-and-title name is cut to the limit.
    QString title;
    for (int index = 0; index < 60; ++index)
        title += QStringLiteral("\U0001F1E9\U0001F1EA");
    const QString name = ExportManager::exportDirectoryName(added, title);
    ASSERT_LE(name.toUtf8().size(), ExportManager::maximumNameBytes);
    for (const int number : {2, 10, 1234}) {
        const QString suffix = QStringLiteral(" (%1)").arg(number);
        const QString result = ExportManager::numberedDirectoryName(name, number);
        EXPECT_TRUE(result.endsWith(suffix)) << number;
        EXPECT_LE(result.toUtf8().size(), ExportManager::maximumNameBytes) << number;
        EXPECT_TRUE(name.startsWith(result.chopped(suffix.size()))) << number;
        EXPECT_EQ((result.chopped(suffix.size()).size() - optics.left(11).size()) % 4, 0) << number << ": whole flags only";
        EXPECT_TRUE(ExportManager::isUsableDirectoryName(result)) << number;
    }

    Library library;
    library.add({title, QStringLiteral("complete")});
    Lecture* own = library.add({title});
    const std::optional<QString> chosen = ExportFolderNaming::chooseName(*own, library.lectures, OwnExport::absent, {}, {});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, ExportManager::numberedDirectoryName(name, 2));
    own->setExportDirectoryName(chosen);
    EXPECT_EQ(ExportManager::exportDirectoryName(*own), *chosen);
}

// A stored name is read back from the record: one that cannot name a folder
// inside a root is passed over for the date-and-title name.
TEST(ExportFolderNamingTest, AStoredNameThatNamesNoSingleFolderIsPassedOver)
{
    const QString cases[] = {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../elsewhere"),
                             QStringLiteral("a/b"), QStringLiteral("nul") + QChar(u'\0') + QStringLiteral("byte"),
                             QString(256, u'x')};
    for (const QString& stored : cases) {
        Lecture lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
        lecture.setDateAdded(added);
        lecture.setExportDirectoryName(stored);
        EXPECT_EQ(ExportManager::exportDirectoryName(lecture), optics) << stored.toStdString();
    }
    Lecture lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
    lecture.setDateAdded(added);
    lecture.setExportDirectoryName(QString(255, u'x'));
    EXPECT_EQ(ExportManager::exportDirectoryName(lecture), QString(255, u'x'));
}

// Whose a folder is when lectures resolve to one name: a lecture not yet
// exported under a name an exported one holds has none; lectures that already
// share a folder both hold it, so deleting one leaves it to the other.
TEST(ExportFolderNamingTest, AFolderBelongsToTheLecturesThatHoldItsNameMostStrongly)
{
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
    };
    for (const Case& c : cases) {
        Library library;
        Lecture* first = library.add(c.first);
        Lecture* second = library.add(c.second);
        EXPECT_EQ(ExportFolderNaming::hasOwnFolderName(*first, library.lectures), c.firstOwns) << c.name;
        EXPECT_EQ(ExportFolderNaming::hasOwnFolderName(*second, library.lectures), c.secondOwns) << c.name;
        EXPECT_EQ(ExportFolderNaming::isFolderHeldByAnother(*first, library.lectures), c.heldByOtherThanFirst) << c.name;
        EXPECT_EQ(ExportFolderNaming::isFolderHeldByAnother(*second, library.lectures), c.heldByOtherThanSecond) << c.name;
    }
}

TEST(ExportFolderNamingTest, TheRootsAreListedAtTheTopAndOneFolderDown)
{
    const QString root = SettingsAccessors::exportRootURL();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/") + optics));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Physics/") + numbered(2) + QStringLiteral("/images")));
    const QSet<QString> names = ExportFolderNaming::namesInExportRoots();
    EXPECT_TRUE(names.contains(optics));
    EXPECT_TRUE(names.contains(QStringLiteral("Physics")));
    EXPECT_TRUE(names.contains(numbered(2)));
    EXPECT_FALSE(names.contains(QStringLiteral("images"))) << "two folders down";
}
