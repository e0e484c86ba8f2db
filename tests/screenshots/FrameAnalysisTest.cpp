/*
 * Unit tests of the service's static frame-analysis helpers and of SharpestFrameSearch. The
 * helpers cover pixel difference ratio, difference hash and Hamming distance, Laplacian sharpness,
 * the black and blurry tests, the text-slide decision, recognised words and word overlap.
 * SharpestFrameSearch steps through candidate times after a scene change and keeps the sharpest
 * frame until the content changes. greyPicture builds exact grey input and line() builds
 * recognised text lines, so each expected value can be worked out by hand. The drawn and scanned
 * pictures check the same decisions on realistic slides, photographs and filmed slides.
 */
#include "DrawnPictures.h"
#include "ScanPictures.h"

#include "screenshots/ScreenshotCaptureService.h"
#include "screenshots/SharpestFrameSearch.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <numeric>

using namespace vellumark;
using Service = ScreenshotCaptureService;
using vellumark::test::DrawnPictures;
using vellumark::test::ScanPictures;

namespace {

// A picture whose grey rendering at its own size is exactly the given bytes.
QImage greyPicture(int width, int height, const std::function<int(int x, int y)>& level)
{
    // Equal red, green and blue channels make the grey value of each pixel exactly level(x, y).
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int value = level(x, y);
            image.setPixel(x, y, qRgb(value, value, value));
        }
    }
    return image;
}

RecognizedTextLine line(float confidence, double topEdge, const QString& text = QStringLiteral("text"))
{
    // The box's y plus its height equals topEdge. The tests treat larger values as higher in the
    // frame, so "the lowest 30 %" means a top edge below 0.3.
    RecognizedTextLine result;
    result.confidence = confidence;
    result.boundingBox = QRectF(0.1, topEdge - 0.05, 0.5, 0.05);
    result.text = text;
    return result;
}

} // namespace

TEST(FrameAnalysisTest, PixelDifferenceRatioCountsOnlyDifferencesAboveTheThreshold)
{
    const std::vector<uint8_t> base{10, 10, 10, 10};
    struct Case
    {
        const char* name;
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        uint8_t threshold;
        double ratio;
    };
    // A position counts only when the absolute difference exceeds the threshold. Empty input or
    // unequal lengths give 0. For example, 40 against 19 differs by 21 > 20 at two of four
    // positions, which gives 0.5.
    const Case cases[] = {
        {"identical", base, base, 20, 0},
        {"empty first", {}, {}, 20, 0},
        {"different lengths", base, {10, 10, 10}, 0, 0},
        {"equal to the threshold does not count", base, {30, 10, 10, 10}, 20, 0},
        {"one above the threshold counts", base, {31, 10, 10, 10}, 20, 0.25},
        {"darker counts too", {40, 40, 40, 40}, {19, 40, 19, 40}, 20, 0.5},
        {"threshold 255 never counts", {0, 0, 255, 255}, {255, 255, 0, 0}, 255, 0},
    };
    for (const Case& testCase : cases)
        EXPECT_DOUBLE_EQ(Service::pixelDifferenceRatio(testCase.first, testCase.second, testCase.threshold), testCase.ratio) << testCase.name;
}

TEST(FrameAnalysisTest, DifferenceHashSetsABitWhereAPixelIsBrighterThanItsRightNeighbour)
{
    // Uniform pictures hash to 0.
    EXPECT_EQ(Service::differenceHash(greyPicture(90, 80, [](int, int) { return 128; })), 0u);
    // 9 × 8 pixels are used as they are: falling from left to right in row
    // 0 sets bits 0 to 7; a single bright pixel (2, 5) sets only bit 5 × 8 + 2.
    EXPECT_EQ(Service::differenceHash(greyPicture(9, 8, [](int x, int y) { return y == 0 ? 200 - 10 * x : 50; })), 0xFFu);
    EXPECT_EQ(Service::differenceHash(greyPicture(9, 8, [](int x, int y) { return x == 2 && y == 5 ? 90 : 50; })), uint64_t(1) << 42);
    // Counts differing bits: 0xF0 and 0x0F differ in all of their low eight bits.
    EXPECT_EQ(Service::hammingDistance(0, ~uint64_t(0)), 64);
    EXPECT_EQ(Service::hammingDistance(0xF0, 0x0F), 8);
}

TEST(FrameAnalysisTest, SharpnessIsTheLaplacianVarianceOfTheInterior)
{
    // A 2×2 picture has no interior pixel and a uniform one has zero Laplacian everywhere, so both
    // give 0.
    EXPECT_EQ(Service::sharpness(greyPicture(2, 2, [](int x, int) { return x * 200; })), 0);
    EXPECT_EQ(Service::sharpness(greyPicture(40, 30, [](int, int) { return 77; })), 0);
    // A single bright interior pixel of 3 × 3: one Laplacian value of 400.
    EXPECT_DOUBLE_EQ(Service::sharpness(greyPicture(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 100 : 0; })), 0.0);
    // 4 × 3: interior (1,1) = 4·100 − 0 and (2,1) = −100: mean 150, mean of
    // squares 85000, variance 62500.
    EXPECT_DOUBLE_EQ(Service::sharpness(greyPicture(4, 3, [](int x, int y) { return x == 1 && y == 1 ? 100 : 0; })), 62500.0);
}

TEST(FrameAnalysisTest, BlackAndBlurryTestsAtTheirBoundaries)
{
    // 32 × 18 pictures are rendered as they are: the sum of the 576 bytes
    // decides, black below 2304.
    auto withSum = [](int sum) {
        // Spreads the sum evenly. Each byte gets sum / 576 and the first sum % 576 bytes get one
        // more, so 2303 is 3 × 576 + 575 and 2304 is exactly 4 in every byte.
        return greyPicture(32, 18, [sum](int x, int y) { return sum / 576 + (y * 32 + x < sum % 576 ? 1 : 0); });
    };
    EXPECT_TRUE(Service::isBlack(withSum(2303)));
    EXPECT_FALSE(Service::isBlack(withSum(2304)));
    EXPECT_TRUE(Service::isBlack(greyPicture(640, 360, [](int, int) { return 0; })));

    // A uniform picture counts as blurry, while a one-pixel checkerboard of 200 and 40 does not.
    EXPECT_TRUE(Service::isBlurry(greyPicture(320, 180, [](int, int) { return 128; }), false));
    EXPECT_FALSE(Service::isBlurry(greyPicture(320, 180, [](int x, int y) { return (x + y) % 2 ? 200 : 40; }), false));
    // A gentle ramp has almost no Laplacian: blurry.
    EXPECT_TRUE(Service::isBlurry(greyPicture(320, 180, [](int x, int) { return x * 255 / 319; }), false));
}

TEST(FrameAnalysisTest, TextSlideTestChoosesTheBoxListAndLooksAtTheHighestTopEdge)
{
    struct Case
    {
        const char* name;
        QList<RecognizedTextLine> lines;
        bool textSlide;
    };
    // The cases show that a single line needs a confidence above 0.5, and that two lines of 0.3
    // make a slide only when one top edge reaches 0.3. Lines of 0.2 never count. The third-to-last
    // case has every top edge below 0.3, so even a certain box does not make a slide.
    const Case cases[] = {
        {"no boxes", {}, false},
        {"one box of exactly 0.5", {line(0.5f, 0.9)}, false},
        {"one box above 0.5", {line(0.51f, 0.9)}, true},
        {"two weak boxes low in the frame", {line(0.3f, 0.25), line(0.3f, 0.2)}, false},
        {"two weak boxes, one reaching 0.3", {line(0.3f, 0.3), line(0.3f, 0.2)}, true},
        {"boxes of 0.2 do not count", {line(0.2f, 0.9), line(0.2f, 0.8)}, false},
        {"a weak pair wins over a certain box", {line(0.3f, 0.2), line(0.3f, 0.1), line(0.9f, 0.15)}, false},
        {"one weak and one certain box", {line(0.3f, 0.9), line(0.9f, 0.1)}, true},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(Service::isTextSlide(testCase.lines), testCase.textSlide) << testCase.name;
}

TEST(FrameAnalysisTest, TextSlideTestReadsLinesFromTheTopOnlyUntilTheAnswerIsCertain)
{
    struct Line
    {
        double topEdge;
        float confidence;
    };
    struct Case
    {
        const char* name;
        QList<Line> lines;
        bool textSlide;
        QList<qsizetype> read;
    };
    // The read lists show lines are read from the highest top edge down, and lines below 0.3 are
    // skipped unless a weak line up high is already waiting for a partner. For example, in the
    // fourth case the 0.3 line at 0.9 and the 0.1 line at 0.6 leave the answer open, so the low
    // 0.3 line at 0.1 is read and settles it.
    const Case cases[] = {
        {"a certain line at the top settles it", {{0.1, 0.9f}, {0.9, 0.9f}, {0.8, 0.9f}}, true, {1}},
        {"lines all in the lowest 30 % are not read", {{0.25, 0.9f}, {0.1, 0.9f}}, false, {}},
        {"no likely line up high leaves the low ones unread", {{0.9, 0.1f}, {0.5, 0.2f}, {0.2, 0.9f}}, false, {0, 1}},
        {"a weak line up high needs a second likely one", {{0.9, 0.3f}, {0.6, 0.1f}, {0.1, 0.3f}}, true, {0, 1, 2}},
        {"a weak line up high alone is no slide", {{0.9, 0.3f}, {0.1, 0.1f}}, false, {0, 1}},
        {"a certain low line is a second likely one", {{0.9, 0.3f}, {0.2, 0.9f}}, true, {0, 1}},
    };
    for (const Case& testCase : cases) {
        QList<double> topEdges;
        QList<RecognizedTextLine> lines;
        for (const Line& entry : testCase.lines) {
            topEdges.append(entry.topEdge);
            lines.append(line(entry.confidence, entry.topEdge));
        }
        QList<qsizetype> read;
        // The callback records each index the service asks for, which shows how many lines it read
        // before deciding.
        const bool answer = Service::isTextSlide(topEdges, [&](qsizetype index) {
            read.append(index);
            return testCase.lines[index].confidence;
        });
        EXPECT_EQ(answer, testCase.textSlide) << testCase.name;
        EXPECT_EQ(read, testCase.read) << testCase.name;
        // The overload taking whole lines must reach the same answer as the lazy one.
        EXPECT_EQ(Service::isTextSlide(lines), testCase.textSlide) << testCase.name;
    }
}

TEST(FrameAnalysisTest, TextSlideTestOnDrawnPictures)
{
    const QSize size(640, 360);
    const QStringList bullets{QStringLiteral("Supply meets demand at equilibrium"), QStringLiteral("Prices signal scarcity")};
    QImage lightOnDark = DrawnPictures::slide(size, QStringLiteral("Market equilibrium"), bullets);
    // Inverting the drawn slide gives light text on a dark ground with the same layout.
    lightOnDark.invertPixels();
    // Subtitles: two lines of text in the lowest fifth of a picture.
    QImage subtitled = DrawnPictures::photograph(size, 3);
    {
        QPainter painter(&subtitled);
        // The black band covers y 290 to 360, the lowest 70 of 360 rows, so both subtitle lines
        // sit near the bottom.
        painter.fillRect(0, 290, 640, 70, Qt::black);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(22);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(60, 318, QStringLiteral("and this is where the river meets"));
        painter.drawText(60, 348, QStringLiteral("the sea at the end of the valley"));
    }
    // The subtitles are read as text: only their place keeps the picture
    // from being a slide.
    EXPECT_TRUE(Service::recognizedWords(subtitled, 0.6f).contains(QStringLiteral("valley")));
    struct Case
    {
        const char* name;
        QImage picture;
        bool textSlide;
    };
    // Only the three slide variants count as text slides; subtitles, a photograph, a test pattern
    // and a flat picture do not.
    const Case cases[] = {
        {"slide", DrawnPictures::slide(size, QStringLiteral("Market equilibrium"), bullets), true},
        {"light text on a dark ground", lightOnDark, true},
        {"small text", DrawnPictures::slide(size, QStringLiteral("Market equilibrium"), bullets, 16, 11), true},
        {"subtitles", subtitled, false},
        {"photograph", DrawnPictures::photograph(size, 1), false},
        {"test pattern", DrawnPictures::testPattern(size), false},
        {"flat", DrawnPictures::flat(size, Qt::white), false},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(Service::isTextSlide(testCase.picture), testCase.textSlide) << testCase.name;
}

TEST(FrameAnalysisTest, RecognisedWordsKeepLongerPiecesOfConfidentLines)
{
    // The 0.59 line falls below the 0.6 threshold and is dropped, while the 0.6 line is kept, so
    // the threshold is inclusive.
    const QList<RecognizedTextLine> lines{
        line(0.6f, 0.9, QStringLiteral("The Cell is a UNIT of life,")),
        line(0.59f, 0.8, QStringLiteral("dropped because unsure")),
        line(0.9f, 0.7, QStringLiteral("life\tcafé  naïve\nend")),
    };
    // Words are lower-cased and split on spaces, tabs and newlines, and they keep their
    // punctuation, as "life," shows. One- and two-character words such as "is", "a" and "of" are
    // dropped, while three-character ones such as "the" and "end" stay.
    const QSet<QString> words = Service::recognizedWords(lines, 0.6f);
    const QSet<QString> expected{QStringLiteral("the"), QStringLiteral("cell"), QStringLiteral("unit"), QStringLiteral("life,"),
                                 QStringLiteral("life"), QStringLiteral("café"), QStringLiteral("naïve"), QStringLiteral("end")};
    EXPECT_EQ(words, expected);
    // A decomposed "é" is one user-perceived character: "fé" plus a mark is
    // two characters and stays out.
    EXPECT_TRUE(Service::recognizedWords({line(0.9f, 0.9, QStringLiteral("fe\u0301"))}, 0.6f).isEmpty());
}

TEST(FrameAnalysisTest, WordOverlapIsTheJaccardIndex)
{
    const QSet<QString> abc{"a", "b", "c"};
    // Two empty sets count as identical. {a, b, c} against {b, c, d} shares 2 of 4 distinct words,
    // which gives 0.5.
    EXPECT_DOUBLE_EQ(Service::wordOverlap({}, {}), 1.0);
    EXPECT_DOUBLE_EQ(Service::wordOverlap(abc, {}), 0.0);
    EXPECT_DOUBLE_EQ(Service::wordOverlap(abc, abc), 1.0);
    EXPECT_DOUBLE_EQ(Service::wordOverlap(abc, {"b", "c", "d"}), 0.5);
}

TEST(SharpestFrameSearchTest, CandidatesStepFromTheStartAndStopShortOfTheEnd)
{
    // Nine candidates from 10 s in 0.4 s steps. Times after 10.8 are clamped to 10.95, 0.05 s
    // before the end at 11.
    const SharpestFrameSearch search(9, 10, 11, 0.4);
    QList<double> times;
    for (const auto& candidate : search.candidates())
        times.append(candidate.timeSeconds);
    const QList<double> expected{10.0, 10.4, 10.8, 10.95, 10.95, 10.95, 10.95, 10.95, 10.95};
    ASSERT_EQ(times.size(), expected.size());
    for (qsizetype index = 0; index < times.size(); ++index)
        EXPECT_NEAR(times[index], expected[index], 1e-9) << index;
    EXPECT_NEAR(search.toleranceAfterSeconds(), 0.16, 1e-12);

    // A video shorter than 0.05 s gives no candidate: the start is the answer.
    const SharpestFrameSearch tooShort(9, 0, 0.04, 0.4);
    EXPECT_TRUE(tooShort.candidates().isEmpty());
    EXPECT_DOUBLE_EQ(tooShort.bestTimeSeconds(), 0);
    // A first argument of 0 gives no candidates even over a long span.
    EXPECT_TRUE(SharpestFrameSearch(0, 3, 10, 0.4).candidates().isEmpty());
}

TEST(SharpestFrameSearchTest, KeepsTheSharpestUntilTheContentChanges)
{
    // Both are checkerboards of 8-pixel squares; the sharp one has a step of 40 against the soft
    // one's 10, so it has a larger Laplacian.
    const QImage soft = greyPicture(160, 90, [](int x, int y) { return 100 + ((x / 8 + y / 8) % 2) * 10; });
    const QImage sharp = greyPicture(160, 90, [](int x, int y) { return 100 + ((x / 8 + y / 8) % 2) * 40; });
    // Differs from the others in far more than 15 % of its pixels.
    const QImage otherScene = greyPicture(160, 90, [](int, int) { return 250; });

    {
        SharpestFrameSearch search(9, 10, 60, 0.4);
        const auto& candidates = search.candidates();
        // The soft and then the sharp frame keep the search going. The uniform third frame differs
        // from them, which ends the search, and after that every add returns false. The best is
        // the sharp frame at 10.4.
        EXPECT_TRUE(search.add(candidates[0], soft));
        EXPECT_TRUE(search.add(candidates[1], sharp));
        EXPECT_FALSE(search.add(candidates[2], otherScene)) << "the third frame changes the content";
        EXPECT_FALSE(search.add(candidates[3], otherScene)) << "the search is over";
        EXPECT_NEAR(search.bestTimeSeconds(), 10.4, 1e-9);
    }
    {
        // A change between the first two candidates does not stop the
        // search; a frame that cannot be fetched is skipped; ties keep the
        // earlier candidate.
        SharpestFrameSearch search(4, 10, 60, 0.4);
        const auto& candidates = search.candidates();
        // The soft frame at 10.4 and its equal at 11.2 tie; the earlier one is kept. The uniform
        // first frame has zero sharpness and loses to both.
        EXPECT_TRUE(search.add(candidates[0], otherScene));
        EXPECT_TRUE(search.add(candidates[1], soft));
        EXPECT_TRUE(search.add(candidates[2], std::nullopt));
        EXPECT_TRUE(search.add(candidates[3], soft));
        EXPECT_NEAR(search.bestTimeSeconds(), 10.4, 1e-9);
    }
}

TEST(SharpestFrameSearchTest, AfterATextSlideAnyChangeOfItsContentEndsTheWindow)
{
    // A slide; the same slide with one word of a line edited (a tenth of a
    // per cent of the picture: the next slide of a listing); the slide as a
    // trembling camera with a swinging exposure shows it.
    const QStringList lines{QStringLiteral("Transport across membranes"), QStringLiteral("Diffusion follows the gradient"),
                            QStringLiteral("Osmosis moves water across")};
    const QImage slide = ScanPictures::slide(lines).picture;
    QStringList editedLines = lines;
    editedLines[2] = QStringLiteral("Osmosis moves salt across");
    const QImage edited = ScanPictures::slide(editedLines).picture;
    const QImage trembling = ScanPictures::filmed(slide, {0.6, -0.5}, 1.07);
    // A small black block drawn onto the slide, like a pointer.
    const QImage pointer = ScanPictures::withBlock(slide, QRect(300, 200, 14, 18), Qt::black);
    struct Case
    {
        const char* name;
        SceneChangeRoute route;
        QList<QImage> frames;
        QList<bool> goesOn;
    };
    // On the text-slide route, an edited word ends the window even when the slide is filmed, while
    // trembling and exposure changes alone do not. On the visual route, the same edit is not a
    // change.
    const Case cases[] = {
        {"text slide: the edited slide at the second candidate", SceneChangeRoute::textSlide, {slide, edited}, {true, false}},
        {"text slide: the edited slide filmed", SceneChangeRoute::textSlide, {slide, trembling, ScanPictures::filmed(edited, {-0.4, 0.3}, 0.94)},
         {true, true, false}},
        {"text slide: tremble and exposure", SceneChangeRoute::textSlide, {slide, trembling, ScanPictures::filmed(slide, {-0.5, 0.6}, 0.93)},
         {true, true, true}},
        // Ends the search early, which only keeps the earlier candidates.
        {"text slide: a pointer", SceneChangeRoute::textSlide, {slide, pointer}, {true, false}},
        {"picture: the edited slide", SceneChangeRoute::visual, {slide, edited, edited}, {true, true, true}},
    };
    for (const Case& testCase : cases) {
        // The fifth argument picks the route; the other tests use the constructor without it.
        SharpestFrameSearch search(9, 10, 60, 0.4, testCase.route);
        for (qsizetype index = 0; index < testCase.frames.size(); ++index)
            EXPECT_EQ(search.add(search.candidates()[index], testCase.frames[index]), testCase.goesOn[index]) << testCase.name << ", frame " << index;
        // The edited slide is never the best of a text slide's window.
        if (testCase.route == SceneChangeRoute::textSlide && !testCase.goesOn.last()) {
            // The last frame added sits at 10 + 0.4 × (frames − 1); the best time must be earlier,
            // so the frame that ended the window is never chosen.
            EXPECT_LT(search.bestTimeSeconds(), 10.0 + 0.4 * double(testCase.frames.size() - 1) - 1e-9) << testCase.name;
        }
    }
}
