// The step by which the runs and the frame capture read a lecture's
// screenshots: the live list serves; else the saved ones are read and become
// the live list, unless that list changed while they were read; a folder
// that cannot all be read says so; a read that a write of the files
// overlapped is made again; pictures read but not kept are freed on a worker.

#include "FakePipelineServices.h"

#include "detail/SavedScreenshots.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"

#include "FreeingThreads.h"
#include "HeldWorkers.h"
#include "TaskRunner.h"
#include "TestPrinters.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using namespace vellumark;
using namespace vellumark::test;

namespace {

CapturedScreenshot shotAt(double seconds)
{
    return CapturedScreenshot{QUuid::createUuid(), QImage(), QImage(), seconds};
}

QList<double> timesOf(const QList<CapturedScreenshot>& shots)
{
    QList<double> times;
    for (const CapturedScreenshot& shot : shots)
        times.append(shot.timestamp);
    return times;
}

} // namespace

TEST(SavedScreenshots, TheLiveListServesElseTheSavedOnesBecomeItUnlessItChangedWhileTheyWereRead)
{
    struct Case
    {
        const char* name;
        // The lecture is shown when the read begins, with this list.
        bool shown;
        QList<double> live;
        // Runs while the files are read.
        std::function<void(LectureLiveStates&, const QUuid& lectureID)> meanwhile;
        QList<double> expected;
        bool read;
        bool becameLive;
        // The lecture's live list at the end, when it has one.
        std::optional<QList<double>> liveAfter;
    };
    const auto nothing = [](LectureLiveStates&, const QUuid&) {};
    const Case cases[] = {
        {"live list", true, {7}, nothing, {7}, false, false, QList<double>{7}},
        {"empty live list", true, {}, nothing, {1, 2}, true, true, QList<double>{1, 2}},
        {"a frame added during the read", true, {},
         [](LectureLiveStates& states, const QUuid& id) { states.find(id)->setScreenshots({shotAt(1), shotAt(1.5), shotAt(2)}); },
         {1, 1.5, 2}, true, false, QList<double>{1, 1.5, 2}},
        {"not shown", false, {}, nothing, {1, 2}, true, false, std::nullopt},
        {"shown only once the read began", false, {},
         [](LectureLiveStates& states, const QUuid& id) { states.show(id); },
         {1, 2}, true, false, QList<double>{}},
    };
    for (const Case& c : cases) {
        FakePipelineServices services;
        services.saved.screenshots = {shotAt(1), shotAt(2)};
        services.saved.fileCount = 2;
        LectureLiveStates states;
        const QUuid lectureID = QUuid::createUuid();
        if (c.shown) {
            states.show(lectureID);
            QList<CapturedScreenshot> live;
            for (double time : c.live)
                live.append(shotAt(time));
            states.shown().setScreenshots(live);
        }
        services.whileLoading = [&] { c.meanwhile(states, lectureID); };
        const SavedScreenshots::Result result = runOrThrow(
            SavedScreenshots::liveOrSaved(services, &states, lectureID, SavedScreenshots::Need::readable));
        EXPECT_EQ(timesOf(result.screenshots), c.expected) << c.name;
        EXPECT_EQ(services.calls.contains(QStringLiteral("loadScreenshots")), c.read) << c.name;
        EXPECT_EQ(result.becameLive, c.becameLive) << c.name;
        EXPECT_EQ(result.failure, std::nullopt) << c.name;
        const ProcessingState* state = states.find(lectureID);
        ASSERT_EQ(state != nullptr, c.liveAfter.has_value()) << c.name;
        if (state)
            EXPECT_EQ(timesOf(state->screenshots()), *c.liveAfter) << c.name;
    }
}

TEST(SavedScreenshots, AFolderThatCannotAllBeReadSaysSoAndServesOnlyWhereTheReadableFilesDo)
{
    struct Case
    {
        const char* name;
        bool failLoading;
        int readable;
        int files;
        SavedScreenshots::Need need;
        QList<double> expected;
        QString failure;
    };
    const QString unreadable = QStringLiteral("The screenshot folder cannot be read.");
    const QString oneOfThree = QStringLiteral("1 of the 3 saved screenshots could not be read.");
    using Need = SavedScreenshots::Need;
    const Case cases[] = {
        {"folder unreadable", true, 0, 0, Need::readable, {}, unreadable},
        {"folder unreadable, all needed", true, 0, 0, Need::all, {}, unreadable},
        {"one file unreadable", false, 2, 3, Need::readable, {0, 1}, oneOfThree},
        {"one file unreadable, all needed", false, 2, 3, Need::all, {}, oneOfThree},
    };
    for (const Case& c : cases) {
        FakePipelineServices services;
        services.failLoading = c.failLoading;
        for (int index = 0; index < c.readable; ++index)
            services.saved.screenshots.append(shotAt(index));
        services.saved.fileCount = c.files;
        LectureLiveStates states;
        const QUuid lectureID = QUuid::createUuid();
        states.show(lectureID);
        const SavedScreenshots::Result result =
            runOrThrow(SavedScreenshots::liveOrSaved(services, &states, lectureID, c.need));
        EXPECT_EQ(timesOf(result.screenshots), c.expected) << c.name;
        EXPECT_EQ(timesOf(states.shown().screenshots()), c.expected) << c.name << ": the live list";
        EXPECT_EQ(result.failure, c.failure) << c.name;
    }
}

TEST(SavedScreenshots, AReadThatAWriteOfTheFilesOverlapsIsMadeAgainOnceNoWriteIsUnderWay)
{
    const QList<double> written{1, 1.5, 2};
    auto files = [](const QList<double>& times) {
        QList<CapturedScreenshot> shots;
        for (double time : times)
            shots.append(shotAt(time));
        return shots;
    };
    FakePipelineServices services;
    services.saved.screenshots = files({1, 2});
    services.saved.fileCount = 2;
    LectureLiveStates states;
    const QUuid lectureID = QUuid::createUuid();
    states.show(lectureID);

    // A write under way when the read is asked for: nothing is read until it ends.
    states.beginScreenshotWrite(lectureID);
    std::optional<SavedScreenshots::Result> result;
    auto reading = [&]() -> QCoro::Task<void> {
        QCoro::Task<SavedScreenshots::Result> loading =
            SavedScreenshots::liveOrSaved(services, &states, lectureID, SavedScreenshots::Need::readable);
        result = co_await std::move(loading);
    };
    QCoro::Task<void> first = reading();
    QCoreApplication::processEvents();
    EXPECT_FALSE(services.calls.contains(QStringLiteral("loadScreenshots")));
    services.saved.screenshots = files(written);
    services.saved.fileCount = 3;
    states.endScreenshotWrite(lectureID);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(timesOf(result->screenshots), written);
    EXPECT_EQ(services.calls.count(QStringLiteral("loadScreenshots")), 1);

    // A write that begins and ends while the files are read: they are read again.
    states.shown().setScreenshots({});
    services.calls.clear();
    services.saved.screenshots = files({1, 2});
    services.saved.fileCount = 2;
    result.reset();
    services.whileLoading = [&] {
        if (services.calls.count(QStringLiteral("loadScreenshots")) > 1)
            return;
        states.beginScreenshotWrite(lectureID);
        states.endScreenshotWrite(lectureID);
        services.saved.screenshots = files(written);
        services.saved.fileCount = 3;
    };
    QCoro::Task<void> second = reading();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(services.calls.count(QStringLiteral("loadScreenshots")), 2);
    EXPECT_EQ(timesOf(result->screenshots), written) << "the files as the write left them";
    EXPECT_TRUE(result->becameLive);
    EXPECT_EQ(timesOf(states.shown().screenshots()), written);
}

// Pictures read but not kept (the live list changed while they were read,
// or a write of the files overlapped the read) are freed on a worker: the
// window's thread would stand still while a long lecture's go.
TEST(SavedScreenshots, PicturesReadButNotKeptAreFreedOffTheCallersThread)
{
    const struct
    {
        const char* name;
        std::function<void(LectureLiveStates&, const QUuid& lectureID)> meanwhile;
    } cases[] = {
        {"a frame added during the read",
         [](LectureLiveStates& states, const QUuid& id) { states.find(id)->setScreenshots({shotAt(5)}); }},
        {"a write during the read",
         [](LectureLiveStates& states, const QUuid& id) {
             states.beginScreenshotWrite(id);
             states.endScreenshotWrite(id);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreeingThreads freeing;
        FakePipelineServices services;
        for (int index = 0; index < 3; ++index) {
            const QImage picture = freeing.picture();
            services.saved.screenshots.append(CapturedScreenshot{QUuid::createUuid(), picture, picture, index + 1.0});
        }
        services.saved.fileCount = 3;
        LectureLiveStates states;
        const QUuid lectureID = QUuid::createUuid();
        states.show(lectureID);
        bool once = false;
        services.whileLoading = [&] {
            if (!std::exchange(once, true))
                c.meanwhile(states, lectureID);
        };
        {
            const HeldWorkers held;
            runOrThrow(SavedScreenshots::liveOrSaved(services, &states, lectureID, SavedScreenshots::Need::readable));
            // A write during the read: read again, the second read kept.
            if (services.calls.count(QStringLiteral("loadScreenshots")) == 2)
                states.shown().setScreenshots({shotAt(5)});
            services.saved.screenshots.clear();
            EXPECT_EQ(freeing.threads(), QList<QThread*>()) << "freed on the caller's thread";
        }
        ASSERT_TRUE(waitUntil([&] { return freeing.threads().size() == 3; }));
        EXPECT_FALSE(freeing.threads().contains(QThread::currentThread()));
    }
}
