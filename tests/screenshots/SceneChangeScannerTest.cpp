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
    // Lines with their places; without them the words are one line over
    // the whole picture.
    QList<RecognizedTextLine> lines = {};
};

// How often the samples' lines were read.
int linesRead = 0;

SceneSample sample(double time, const Content& content)
{
    SceneSample result;
    result.timeSeconds = time;
    result.decoded = true;
    result.rendering = content.rendering;
    // 100 × 10: scene n's band is row n.
    result.renderingSize = QSize(100, 10);
    result.isTextSlide = content.text;
    QList<RecognizedTextLine> lines = content.lines;
    if (lines.isEmpty())
        lines.append({QRectF(0, 0, 1, 1), 1.0f, 100, QStringList(content.words.begin(), content.words.end()).join(QLatin1Char(' '))});
    result.textLines = [lines] {
        ++linesRead;
        return lines;
    };
    result.differenceHash = [hash = content.hash] { return hash; };
    return result;
}

// A line of text on row `row` (from the top) of the 100 × 10 rendering.
RecognizedTextLine lineOnRow(int row, const QString& text)
{
    return {QRectF(0, (9 - row) / 10.0, 1, 0.1), 0.9f, 90, text};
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
    // Two slides with the same two words (a caption over different
    // figures): too few words to tell them apart, so the hash decides.
    struct Case
    {
        int differingBits;
        bool picked;
    };
    const Case cases[] = {{17, false}, {18, true}};
    for (const Case& testCase : cases) {
        const uint64_t first = 0;
        const uint64_t second = (uint64_t(1) << testCase.differingBits) - 1;
        // Slide 1 at 10 s, another picture at 20 s, slide 2 from 30 s.
        SceneChangeScanner scanner = scan(40, [&](double time) {
            if (time < 10)
                return Content{picture(0), false, {}, ~uint64_t(0)};
            if (time < 20)
                return Content{scene(1), true, {"two", "words"}, first};
            if (time < 30)
                return Content{picture(1), false, {}, 0xFFFF'0000'FFFF'0000};
            return Content{scene(3), true, {"two", "words"}, second};
        });
        const bool picked = scanner.pickedTimes().contains(30.5);
        EXPECT_EQ(picked, testCase.picked) << testCase.differingBits << " bits";
    }
}

TEST(SceneChangeScannerTest, TextSlideChangesAreDecidedByTheirWordsAboveTheNoiseFloor)
{
    // Slide A is picked at 10.5 s (reference words A). The slide then
    // changes by a share of its pixels, first seen 0.5 s before
    // `stableAfterReference` and read the same since; the row says whether
    // the sample at that time is picked.
    struct Case
    {
        const char* name;
        double changedShare;
        double stableAfterReference; // elapsed since 10.5 s
        QSet<QString> newWords;
        bool picked;
    };
    const QSet<QString> fresh{"completely", "different", "content"};
    // A new title over the same lines: most words shared.
    const QSet<QString> mostlySame{"cells", "divide", "mitosis", "anaphase"};
    const QSet<QString> related{"cells", "divide", "mitosis", "anaphase", "telophase", "spindle"};
    const Case cases[] = {
        {"new words, 10 % of the pixels", 0.1, 3.0, fresh, true},
        {"a new title, 10 %", 0.1, 3.0, mostlySame, true},
        {"added lines, 10 %", 0.1, 3.0, related, true},
        {"one changed line, 1.2 %", 0.012, 3.0, mostlySame, true},
        {"just above the noise floor", 0.006, 3.0, fresh, true},
        {"at the noise floor: nothing is read", 0.005, 3.0, fresh, false},
        {"no readable words", 0.1, 3.0, {}, false},
        {"the same words, 25 % (a presenter walking past)", 0.25, 3.0, wordsA, false},
        {"too soon after the reference", 0.1, 1.0, fresh, false},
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

TEST(SceneChangeScannerTest, NewWordsCountOnceTwoSamplesReadThem)
{
    // Slide A from 10 s (picked at 10.5 s). From 15 s `misreadSamples`
    // samples show 1 % changed pixels (a pointer over a line, a noisy
    // frame) read as other words, then the slide is as before.
    struct Case
    {
        int misreadSamples;
        QList<double> picks;
    };
    const QSet<QString> misread{"cells", "divide", "mitosls", "phases"};
    for (const Case& testCase : {Case{1, {0.25, 10.5}}, Case{2, {0.25, 10.5, 15.5}}}) {
        const double misreadEnd = 15 + 0.5 * testCase.misreadSamples;
        SceneChangeScanner scanner = scan(25, [&](double time) {
            if (time < 10)
                return Content{picture(0), false, {}, 0x0F0F};
            if (time >= 15 && time < misreadEnd)
                return Content{scene(1, 0.01), true, misread, 0xAAAA};
            return Content{scene(1), true, wordsA, 0xAAAA};
        });
        EXPECT_EQ(scanner.pickedTimes(), testCase.picks) << testCase.misreadSamples;
    }

    // Below the noise floor nothing is read: a pointer moving over a slide
    // for 30 s costs no recognition.
    linesRead = 0;
    SceneChangeScanner pointer = scan(40, [](double time) {
        if (time < 10)
            return Content{picture(0), false, {}, 0x0F0F};
        return Content{scene(1, int(time * 2) % 2 ? 0.004 : 0.002), true, wordsA, 0xAAAA};
    });
    EXPECT_EQ(pointer.pickedTimes(), (QList<double>{0.25, 10.5}));
    // The picture's words at its pick, then the first slide sample and the
    // one that agreed with it.
    EXPECT_EQ(linesRead, 3);
}

TEST(SceneChangeScannerTest, WordsCountOnlyWhereThePictureChanged)
{
    // A slide with a title on row 1 and a footer on row 8 (picked at
    // 10.5 s). From 20 s something covers row 5 and the footer is read
    // differently. Only when the footer's own pixels changed is that a new
    // slide.
    const QList<RecognizedTextLine> slideLines{lineOnRow(1, QStringLiteral("Marine ecology")),
                                               lineOnRow(8, QStringLiteral("Biology faculty of science"))};
    const QList<RecognizedTextLine> rereadLines{lineOnRow(1, QStringLiteral("Marine ecology")),
                                                lineOnRow(8, QStringLiteral("faculty of scienc"))};
    auto with = [](std::vector<uint8_t> pixels, int row, int count) {
        for (int column = 0; column < count; ++column)
            pixels[size_t(row) * 100 + size_t(column)] = pixels[size_t(row) * 100 + size_t(column)] > 100 ? 0 : 250;
        return pixels;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> changed;
        QList<double> picks;
    };
    const Case cases[] = {
        {"a presenter beside the text", with(scene(1), 5, 60), {0.25, 10.5}},
        {"the footer redrawn", with(with(scene(1), 5, 60), 8, 40), {0.25, 10.5, 20.5}},
    };
    for (const Case& testCase : cases) {
        SceneChangeScanner scanner = scan(30, [&](double time) {
            if (time < 10)
                return Content{picture(0), false, {}, 0x0F0F};
            if (time < 20)
                return Content{scene(1), true, {}, 0xAAAA, slideLines};
            return Content{testCase.changed, true, {}, 0x5555, rereadLines};
        });
        EXPECT_EQ(scanner.pickedTimes(), testCase.picks) << testCase.name;
    }
}

TEST(SceneChangeScannerTest, TextSlidesRepeatWithTheSameWordsOrTheSamePicture)
{
    // Slide A from 10 s, slide B from 20 s, then from 30 s the row's slide.
    struct Case
    {
        const char* name;
        Content third;
        bool picked;
    };
    const Case cases[] = {
        {"A again", {scene(1), true, wordsA, 0xAAAA}, false},
        {"A's lines under a new title", {scene(3), true, {"cells", "divide", "mitosis", "anaphase"}, 0xAAAA}, true},
        {"A again, read differently", {scene(1, 0.004), true, {"cells", "divide", "mitosis", "phase"}, 0xAAAA}, false},
        {"A's words on another picture", {scene(3), true, wordsA, 0x3333}, false},
    };
    for (const Case& testCase : cases) {
        SceneChangeScanner scanner = scan(40, [&](double time) {
            if (time < 10)
                return Content{picture(0), false, {}, 0x0F0F};
            if (time < 20)
                return Content{scene(1), true, wordsA, 0xAAAA};
            if (time < 30)
                return Content{scene(2), true, wordsB, 0xBBBB};
            return testCase.third;
        });
        EXPECT_EQ(scanner.pickedTimes().contains(30.5), testCase.picked) << testCase.name;
        EXPECT_EQ(scanner.pickedTimes().size(), testCase.picked ? 4 : 3) << testCase.name;
        // Picks of text slides are taken at their sample's own time.
        for (const ScenePick& pick : scanner.picks().mid(1))
            EXPECT_EQ(pick.route, SceneChangeRoute::textSlide) << testCase.name;
    }
}

TEST(SceneChangeScannerTest, FewWordsThatStayKeepThePictureBands)
{
    // A figure slide whose only word stays ("results", picked at 10.5 s)
    // while its picture changes by a share, stable from `stableAt`: before
    // 8 s after the reference a change above 0.2 counts, later one above
    // sensitivity × 0.1 (0.02).
    struct Case
    {
        double changedShare;
        double stableAt;
        bool picked;
    };
    const Case cases[] = {
        {0.25, 13.5, true}, {0.15, 13.5, false}, {0.03, 20.0, true}, {0.02, 20.0, false},
    };
    for (const Case& testCase : cases) {
        SceneChangeScanner scanner = scan(testCase.stableAt, [&](double time) {
            if (time < 10)
                return Content{picture(0), false, {}, 0x0F0F};
            if (time < testCase.stableAt - 0.5)
                return Content{scene(1), true, {"results"}, 0xAAAA};
            return Content{scene(1, testCase.changedShare), true, {"results"}, 0xFFFF'FFFF'FFFF'FFFF};
        });
        EXPECT_EQ(scanner.pickedTimes().contains(testCase.stableAt), testCase.picked) << testCase.changedShare << " at " << testCase.stableAt;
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
