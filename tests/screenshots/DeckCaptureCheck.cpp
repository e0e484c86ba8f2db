/*
 * Shared check for deck-video tests. It captures a video twice with the pipeline's settings. The
 * second run happens while BusyProcessors loads the machine and a ComputeThreadBudget claim holds
 * all processors but one. It then checks that each slide span got exactly its expected number of
 * screenshots, no later than that slide's deadline, and that both runs agree on every timestamp
 * and image. The counts and times are recorded as test properties.
 */
#include "DeckCaptureCheck.h"

#include "BusyProcessors.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include "platform/threads/ComputeThreadBudget.h"
#include "screenshots/ScreenshotCaptureError.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <limits>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace vellumark::test {

namespace {

// Runs one capture with a service built on the given download tools and discards its stdout. On
// error it adds a gtest failure with the error's description and returns nullopt, so the caller
// can assert on both runs at once.
std::optional<QList<CapturedScreenshot>> capture(const QString& video, URLDownloadService& tools)
{
    const ScreenshotCaptureService service(&tools);
    testing::internal::CaptureStdout();
    auto outcome = runTask<ScreenshotCaptureError>(service.captureScreenshots(video, 20, {}, 30, 0.2));
    testing::internal::GetCapturedStdout();
    if (!outcome.value) {
        ADD_FAILURE() << outcome.error->debugDescription().toStdString();
        return std::nullopt;
    }
    return *outcome.value;
}

// Timestamps with two decimals, comma-separated, for failure messages and the recorded properties.
QString timesOf(const QList<CapturedScreenshot>& screenshots)
{
    QStringList texts;
    for (const CapturedScreenshot& screenshot : screenshots)
        texts.append(QString::number(screenshot.timestamp, 'f', 2));
    return texts.join(QStringLiteral(", "));
}

} // namespace

// Keeps only letters and digits; for example "Two-column deck" gives "Twocolumndeck". The cast to
// unsigned char keeps std::isalnum defined for bytes above 127.
std::string deckCaseName(const char* name)
{
    std::string result;
    for (const char* letter = name; *letter; ++letter) {
        if (std::isalnum(static_cast<unsigned char>(*letter)))
            result += *letter;
    }
    return result;
}

void expectOneScreenshotPerSlide(const QString& video, const QList<SlideSpan>& spans, URLDownloadService& tools)
{
    ASSERT_FALSE(video.isEmpty());
    const std::optional<QList<CapturedScreenshot>> first = capture(video, tools);
    std::optional<QList<CapturedScreenshot>> second;
    {
        const BusyProcessors busy;
        const ComputeThreadBudget::Claim otherWork(ComputeThreadBudget::processorCount() - 1);
        second = capture(video, tools);
    }
    ASSERT_TRUE(first && second);
    const std::string shown = timesOf(*first).toStdString();

    qsizetype expectedTotal = 0;
    for (qsizetype index = 0; index < spans.size(); ++index) {
        const SlideSpan& span = spans[index];
        // The last span has no end, so a screenshot taken after its stated end still counts for
        // it.
        const double end = index + 1 == spans.size() ? std::numeric_limits<double>::infinity() : span.endSeconds;
        // Counts the first run's screenshots in [start, end); a screenshot on a boundary belongs
        // to the later span.
        const qsizetype inSpan = std::count_if(first->begin(), first->end(), [&](const CapturedScreenshot& screenshot) {
            return screenshot.timestamp >= span.startSeconds && screenshot.timestamp < end;
        });
        // A repeated slide must yield no screenshot; any other slide must yield exactly one.
        const qsizetype expected = span.repeatsEarlier ? 0 : 1;
        expectedTotal += expected;
        EXPECT_EQ(inSpan, expected) << "slide " << index + 1 << " (" << span.startSeconds << " to " << span.endSeconds << " s); screenshots at " << shown;
        // The late check runs only when exactly one screenshot was found, so find_if returns that
        // same screenshot.
        if (expected == 1 && inSpan == 1) {
            const auto picked = std::find_if(first->begin(), first->end(), [&](const CapturedScreenshot& screenshot) {
                return screenshot.timestamp >= span.startSeconds && screenshot.timestamp < end;
            });
            EXPECT_LE(picked->timestamp, span.pickedBySeconds) << "slide " << index + 1 << " picked late; screenshots at " << shown;
        }
    }
    // A screenshot before the first span's start falls in no span; this total check is what
    // catches it.
    EXPECT_EQ(first->size(), expectedTotal) << shown;
    // For a report of the decks (--gtest_output=xml).
    ::testing::Test::RecordProperty("screenshots", int(first->size()));
    ::testing::Test::RecordProperty("expected", int(expectedTotal));
    ::testing::Test::RecordProperty("times", shown);

    // The second run gives the same screenshots.
    ASSERT_EQ(second->size(), first->size()) << "first run: " << shown << "; second run: " << timesOf(*second).toStdString();
    // Both runs must match exactly, in time and in pixels, so the busy machine cannot change what
    // is picked.
    for (qsizetype index = 0; index < first->size(); ++index) {
        EXPECT_EQ(second->at(index).timestamp, first->at(index).timestamp) << "screenshot " << index;
        EXPECT_TRUE(second->at(index).image == first->at(index).image) << "screenshot " << index;
    }
}

} // namespace vellumark::test
