#include "screenshots/SceneChangeScanner.h"

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

constexpr size_t renderingSize = 1000;
constexpr uint8_t threshold = 20;

// Renderings whose differences are exact shares: scene n is 0 everywhere
// except for its own band of 100 bright bytes, so two different scenes
// differ in 20 % of their pixels; `changed` brightens a further share.
std::vector<uint8_t> scene(int number, double changedShare = 0)
{
    std::vector<uint8_t> pixels(renderingSize, 0);
    for (size_t position = 0; position < 100; ++position)
        pixels[(size_t(number) * 100 + position) % renderingSize] = 200;
    const size_t changed = size_t(changedShare * renderingSize + 0.5);
    for (size_t position = 0; position < changed; ++position)
        pixels[renderingSize - 1 - position] = pixels[renderingSize - 1 - position] == 0 ? 120 : 0;
    return pixels;
}

// Scenes that differ from each other in more than 30 % of their pixels.
std::vector<uint8_t> picture(int number)
{
    std::vector<uint8_t> pixels(renderingSize, 0);
    for (size_t position = 0; position < renderingSize; ++position)
        pixels[position] = uint8_t(((position / 10 + size_t(number)) % 3) * 100);
    return pixels;
}

struct Content
{
    std::vector<uint8_t> rendering;
    bool text = false;
    QSet<QString> words;
    uint64_t hash = 0;
};

SceneSample sample(double time, const Content& content)
{
    SceneSample result;
    result.timeSeconds = time;
    result.decoded = true;
    result.rendering = content.rendering;
    result.isTextSlide = content.text;
    result.words = [words = content.words] { return words; };
    result.differenceHash = [hash = content.hash] { return hash; };
    return result;
}

// Feeds a video sampled every 0.5 s whose content at each time comes from
// the function.
SceneChangeScanner scan(double duration, const std::function<Content(double)>& content, double maxInterval = 30, double sensitivity = 0.2)
{
    SceneChangeScanner scanner(duration, threshold, maxInterval, sensitivity);
    for (double time = 0; time <= duration; time += 0.5)
        scanner.add(sample(time, content(time)));
    return scanner;
}

const QSet<QString> wordsA{"cells", "divide", "mitosis", "phases"};
const QSet<QString> wordsB{"energy", "glucose", "respiration", "oxygen"};

} // namespace

TEST(SceneChangeScannerTest, StaticPictureGetsOnePickAndOnlyMovesItsReferenceLater)
{
    // Small flicker (1 %) never counts as a change.
    SceneChangeScanner scanner = scan(125, [](double time) {
        return Content{scene(1, int(time * 2) % 2 ? 0.01 : 0), false, {}, 0x1234};
    });
    EXPECT_EQ(scanner.pickedTimes(), QList<double>{0.25});
    EXPECT_EQ(scanner.processedCount(), 251);
    EXPECT_EQ(scanner.textSlideCount(), 0);
    ASSERT_EQ(scanner.closingLines().size(), 1);
    EXPECT_EQ(scanner.closingLines()[0],
              QStringLiteral("[screenshots] Phase 1 complete: 251 frames sampled, 0 nil (undecodable), 1 timestamps selected, 0 text-slide frames detected"));
}

TEST(SceneChangeScannerTest, ReturningSlideIsADuplicateByItsWords)
{
    // A title picture, then text slides A from 10 s, B from 50 s and A again
    // from 90 s.
    SceneChangeScanner scanner = scan(120, [](double time) {
        if (time < 10)
            return Content{picture(0), false, {}, 0x0F0F};
        if (time < 50 || time >= 90)
            return Content{scene(1), true, wordsA, 0xAAAA};
        return Content{scene(2), true, wordsB, 0xBBBB};
    });
    // The first stable sample of each new slide is picked at its own time.
    EXPECT_EQ(scanner.pickedTimes(), (QList<double>{0.25, 10.5, 50.5}));
    EXPECT_EQ(scanner.textSlideCount(), 221);
}

TEST(SceneChangeScannerTest, FewWordsDecideByHashDistance)
{
    struct Case
    {
        int differingBits;
        bool picked;
    };
    const Case cases[] = {{17, false}, {18, true}};
    for (const Case& testCase : cases) {
        const uint64_t first = 0;
        const uint64_t second = (uint64_t(1) << testCase.differingBits) - 1;
        // Slide 1 at 10 s, another picture at 20 s, slide 2 (two words) from 30 s.
        SceneChangeScanner scanner = scan(40, [&](double time) {
            if (time < 10)
                return Content{picture(0), false, {}, ~uint64_t(0)};
            if (time < 20)
                return Content{scene(1), true, {"two", "words"}, first};
            if (time < 30)
                return Content{picture(1), false, {}, 0xFFFF'0000'FFFF'0000};
            return Content{scene(3), true, {"other", "words"}, second};
        });
        const bool picked = scanner.pickedTimes().contains(30.5);
        EXPECT_EQ(picked, testCase.picked) << testCase.differingBits << " bits";
    }
}

TEST(SceneChangeScannerTest, TextSlideChangesBeforeEightSecondsFollowTheirBands)
{
    // Slide A is picked at 10.5 s (reference words A). The slide then
    // changes by a share of its pixels, first seen at `change` and stable
    // from 0.5 s later; the row says whether that stable sample is picked.
    struct Case
    {
        const char* name;
        double changedShare;
        double stableAfterReference; // elapsed since 10.5 s
        QSet<QString> newWords;
        bool picked;
    };
    const QSet<QString> fresh{"completely", "different", "content"};
    const QSet<QString> mostlySame{"cells", "divide", "mitosis", "anaphase"}; // overlap 3/5 with A
    // Overlap 3/7 with A: the same text for the new-text test (0.35), not a
    // duplicate (0.6).
    const QSet<QString> related{"cells", "divide", "mitosis", "anaphase", "telophase", "spindle"};
    const Case cases[] = {
        {"between 0.08 and 0.2 with new words", 0.1, 3.0, fresh, true},
        {"between 0.08 and 0.2 with the same words", 0.1, 3.0, mostlySame, false},
        {"between 0.08 and 0.2 without words", 0.1, 3.0, {}, false},
        {"exactly 0.08", 0.08, 3.0, fresh, false},
        {"too soon after the reference", 0.1, 1.0, fresh, false},
        {"above 0.2: a visual change, words not compared", 0.25, 2.0, related, true},
        {"between 0.08 and 0.2 with related words", 0.1, 3.0, related, false},
        {"above 0.2 but too soon", 0.25, 1.0, fresh, false},
    };
    for (const Case& testCase : cases) {
        const double stableAt = 10.5 + testCase.stableAfterReference;
        // The video ends with the sample in question.
        SceneChangeScanner scanner = scan(stableAt, [&](double time) {
            if (time < 10)
                return Content{picture(0), false, {}, 0x0F0F};
            if (time < stableAt - 0.5)
                return Content{scene(1), true, wordsA, 0xAAAA};
            return Content{scene(1, testCase.changedShare), true, testCase.newWords, 0x5555'5555'5555'5555};
        });
        ASSERT_GE(scanner.pickedTimes().size(), 2) << testCase.name;
        EXPECT_EQ(scanner.pickedTimes()[1], 10.5) << testCase.name;
        EXPECT_EQ(scanner.pickedTimes().contains(stableAt), testCase.picked) << testCase.name;
        EXPECT_EQ(scanner.pickedTimes().size(), testCase.picked ? 3 : 2) << testCase.name;
    }
}

TEST(SceneChangeScannerTest, LateTextChangesUseTheSensitivity)
{
    // Eight seconds after the reference a stable change above
    // sensitivity × 0.1 (0.02) is a visual-change candidate.
    struct Case
    {
        double changedShare;
        bool picked;
    };
    for (const Case& testCase : {Case{0.03, true}, Case{0.02, false}}) {
        SceneChangeScanner scanner = scan(25, [&](double time) {
            if (time < 10)
                return Content{picture(0), false, {}, 0x0F0F};
            if (time < 19.5)
                return Content{scene(1), true, wordsA, 0xAAAA};
            return Content{scene(1, testCase.changedShare), true, {"new"}, 0xFFFF'FFFF'FFFF'FFFF};
        });
        EXPECT_EQ(scanner.pickedTimes().contains(20.0), testCase.picked) << testCase.changedShare;
    }
}

TEST(SceneChangeScannerTest, VisualCutsArePickedAfterSettlingUnlessTheyRepeat)
{
    // Pictures 0, 1, 0 again, 2; each held for 5 s; the video ends at 19.9 s.
    SceneChangeScanner scanner(19.9, threshold, 30, 0.2);
    for (double time = 0; time <= 19.9; time += 0.5) {
        const int number = time < 5 ? 0 : time < 10 ? 1 : time < 15 ? 0 : 2;
        const uint64_t hash = number == 0 ? 0 : number == 1 ? 0xFFFF'FFFF : 0xFFFF'FFFF'0000'0000;
        scanner.add(sample(time, Content{picture(number), false, {}, hash}));
    }
    // The cut is stable one sample after it happened; the repeat of picture
    // 0 only becomes the reference.
    EXPECT_EQ(scanner.pickedTimes(), (QList<double>{0.25, 5.75, 15.75}));

    // A pick near the end is held to the duration.
    SceneChangeScanner shortScanner(0.1, threshold, 30, 0.2);
    shortScanner.add(sample(0, Content{picture(0), false, {}, 0}));
    EXPECT_EQ(shortScanner.pickedTimes(), QList<double>{0.1});
}

TEST(SceneChangeScannerTest, UndecodableSamplesAreCountedAndChangeNothing)
{
    SceneChangeScanner allLost(1.5, threshold, 30, 0.2);
    for (int index = 0; index < 4; ++index)
        allLost.add(SceneSample{});
    EXPECT_TRUE(allLost.pickedTimes().isEmpty());
    EXPECT_EQ(allLost.undecodableCount(), 4);
    const QStringList lines = allLost.closingLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("[screenshots] Phase 1 complete: 4 frames sampled, 4 nil (undecodable), 0 timestamps selected, 0 text-slide frames detected"));
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("[screenshots] \u26a0\ufe0f  ALL 4 frames were nil \u2014 codec is likely"))) << lines[1].toStdString();

    // An undecodable sample between two equal pictures keeps them stable.
    SceneChangeScanner gap(10, threshold, 30, 0.2);
    gap.add(sample(0, Content{picture(0), false, {}, 0}));
    gap.add(sample(0.5, Content{picture(1), false, {}, ~uint64_t(0)}));
    gap.add(SceneSample{});
    gap.add(sample(1.5, Content{picture(1), false, {}, ~uint64_t(0)}));
    EXPECT_EQ(gap.pickedTimes(), (QList<double>{0.25, 1.75}));

    // Nothing picked while decodable: the static-content line.
    SceneChangeScanner none(1, threshold, 30, 0.2);
    none.add(sample(0, Content{scene(1), true, wordsA, 0}));
    ASSERT_EQ(none.closingLines().size(), 2);
    EXPECT_EQ(none.closingLines()[1], QString::fromUtf8("[screenshots] Phase 1 found no scene changes \u2014 video content may be static"));
}
