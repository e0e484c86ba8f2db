/*
 * Tests TextRecognizer on pictures drawn by DrawnPictures. The checks cover full recognition of a
 * slide, detection followed by reading each line, detection on a scaled-down copy, the mapping
 * from engine score to confidence, and concurrent calls on a thread pool. Slide lines must exceed
 * 0.6 confidence and pictures without text must stay at or below 0.2. Every content check leans on
 * those two bounds.
 */
#include "DrawnPictures.h"

#include "platform/ocr/TextRecognizer.h"

#include <QtConcurrent>

#include <gtest/gtest.h>

#include <functional>

using namespace vellumark;
using vellumark::test::DrawnPictures;

namespace {

// Every picture uses 640×360 except the 2×2 case, and the expected slide positions follow from
// that size.
const QSize sampleSize(640, 360);

// A title plus three lines, so full recognition is expected to return four lines.
QImage lectureSlide()
{
    return DrawnPictures::slide(sampleSize, QStringLiteral("Photosynthesis overview"),
                                {QStringLiteral("Light reactions in the thylakoid"), QStringLiteral("Calvin cycle fixes carbon dioxide"),
                                 QStringLiteral("Glucose stores the energy")});
}

// Returns 0 for an empty list, so getting no lines passes the no-text bound.
float highestConfidence(const QList<RecognizedTextLine>& lines)
{
    float highest = 0;
    for (const RecognizedTextLine& line : lines)
        highest = std::max(highest, line.confidence);
    return highest;
}

} // namespace

TEST(TextRecognizerTest, ReadsTheLinesOfASlideWithTheirPlaceAndAConfidenceAboveTheWordThreshold)
{
    ASSERT_TRUE(TextRecognizer::isAvailable());
    const QList<RecognizedTextLine> lines = TextRecognizer::recognizeLines(lectureSlide());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].text, QStringLiteral("Photosynthesis overview"));
    EXPECT_EQ(lines[3].text, QStringLiteral("Glucose stores the energy"));
    // Starting at 1.1 puts the bound above any top edge, so the first line passes the
    // strictly-decreasing check.
    double previousTop = 1.1;
    for (const RecognizedTextLine& line : lines) {
        EXPECT_GT(line.confidence, 0.6f) << line.text.toStdString();
        // Boxes are measured from the bottom of the picture, top to bottom.
        EXPECT_LT(line.topEdge(), previousTop);
        EXPECT_GT(line.boundingBox.y(), 0.0);
        EXPECT_GT(line.boundingBox.height(), 0.0);
        previousTop = line.topEdge();
    }
    // The title is drawn in the top fifth of the slide.
    EXPECT_GT(lines[0].topEdge(), 0.8);
    // With the baseline at 81 of 360 and 36-pixel glyphs, the title top sits about 45 pixels down,
    // roughly 0.875 of the height measured from the bottom.
    EXPECT_LT(lines[0].topEdge(), 0.95);
}

TEST(TextRecognizerTest, PicturesWithoutTextGiveNoLineThatCountsAsText)
{
    struct Case
    {
        const char* name;
        QImage picture;
    };
    // The 2×2 and null images check that degenerate input still gives no confident line.
    const Case cases[] = {
        {"photograph", DrawnPictures::photograph(sampleSize, 1)},
        {"another photograph", DrawnPictures::photograph(sampleSize, 4)},
        {"test pattern", DrawnPictures::testPattern(sampleSize)},
        {"flat grey", DrawnPictures::flat(sampleSize, Qt::gray)},
        {"black", DrawnPictures::flat(sampleSize, Qt::black)},
        {"tiny", DrawnPictures::flat(QSize(2, 2), Qt::white)},
        {"null", QImage()},
    };
    // Each case is labelled by name, so a failure shows which picture produced a confident line.
    for (const Case& testCase : cases)
        EXPECT_LE(highestConfidence(TextRecognizer::recognizeLines(testCase.picture)), 0.2f) << testCase.name;
}

TEST(TextRecognizerTest, DetectionFindsTheLinesOfTheFullRecognitionAndReadsTheStartOfEach)
{
    QImage lightOnDark = lectureSlide();
    // invertPixels gives light text on dark, and small uses 16- and 11-pixel text, so detection is
    // exercised for polarity and size.
    lightOnDark.invertPixels();
    const QImage small = DrawnPictures::slide(sampleSize, QStringLiteral("Enzyme kinetics"),
                                              {QStringLiteral("Substrate binds the active site"), QStringLiteral("Rate rises to a plateau")}, 16, 11);
    for (const QImage& picture : {lectureSlide(), lightOnDark, small}) {
        const QList<RecognizedTextLine> recognised = TextRecognizer::recognizeLines(picture);
        const DetectedTextLines detected = TextRecognizer::detectLines(picture);
        // Detected and recognised lines are paired by index, so the counts and the order must
        // match.
        ASSERT_EQ(detected.size(), recognised.size());
        ASSERT_FALSE(detected.isEmpty());
        for (qsizetype index = 0; index < detected.size(); ++index) {
            const RecognizedTextLine read = detected.read(index);
            const QString full = recognised[index].text;
            EXPECT_NEAR(read.topEdge(), recognised[index].topEdge(), 0.01) << full.toStdString();
            // read must report the same box that detection gave for that index.
            EXPECT_EQ(read.boundingBox, detected.boundingBox(index));
            EXPECT_GT(read.confidence, 0.6f) << read.text.toStdString();
            // The start of the line; its last letter may be cut.
            EXPECT_GE(read.text.size(), 4);
            EXPECT_TRUE(full.startsWith(read.text.chopped(1))) << read.text.toStdString() << " | " << full.toStdString();
        }
    }
    // A long line is read no further than six times its height.
    const RecognizedTextLine longest = TextRecognizer::detectLines(lectureSlide()).read(2);
    // The third line has 33 characters, so the read must stop at 27 or fewer.
    EXPECT_LT(longest.text.size(), QStringLiteral("Calvin cycle fixes carbon dioxide").size() - 5) << longest.text.toStdString();
}

TEST(TextRecognizerTest, DetectionOnAPictureScaledDownGivesBoxesAtTheOwnSize)
{
    const QImage slide = lectureSlide();
    const DetectedTextLines full = TextRecognizer::detectLines(slide);
    // The factor 0.5 detects on a half-size copy, yet pixelBox is compared in the original slide's
    // pixels.
    const DetectedTextLines half = TextRecognizer::detectLines(slide, 0.5);
    ASSERT_FALSE(full.isEmpty());
    ASSERT_FALSE(half.isEmpty());
    // The title, 36 pixels high: found in both, at the same place within
    // the rounding of the half size.
    const QRect title = full.pixelBox(0);
    const QRect scaledTitle = half.pixelBox(0);
    // A 3-pixel tolerance absorbs the rounding when coordinates are halved and mapped back.
    EXPECT_LE(std::abs(scaledTitle.top() - title.top()), 3);
    EXPECT_LE(std::abs(scaledTitle.left() - title.left()), 3);
    EXPECT_LE(std::abs(scaledTitle.bottom() - title.bottom()), 3);
    // The mapped box must also stay inside the full-size picture.
    EXPECT_TRUE(slide.rect().contains(scaledTitle));
    const RecognizedTextLine read = half.read(0);
    EXPECT_GT(read.confidence, 0.6f);
    EXPECT_TRUE(read.text.startsWith(QStringLiteral("Photosyn"))) << read.text.toStdString();
}

TEST(TextRecognizerTest, LinesDetectedInPicturesReadAsNoText)
{
    for (const QImage& picture : {DrawnPictures::photograph(sampleSize, 1), DrawnPictures::photograph(sampleSize, 4),
                                  DrawnPictures::photograph(sampleSize, 2), DrawnPictures::testPattern(sampleSize)}) {
        const DetectedTextLines detected = TextRecognizer::detectLines(picture);
        for (qsizetype index = 0; index < detected.size(); ++index) {
            const RecognizedTextLine read = detected.read(index);
            EXPECT_LE(read.confidence, 0.2f) << read.text.toStdString() << " " << read.engineConfidence;
        }
    }
    // A flat white picture must yield no detected line at all, which is stricter than the
    // confidence bound used for the photographs.
    EXPECT_TRUE(TextRecognizer::detectLines(DrawnPictures::flat(sampleSize, Qt::white)).isEmpty());
    EXPECT_TRUE(TextRecognizer::detectLines(QImage()).isEmpty());
    // readLine on a null image gives confidence 0 rather than a line.
    EXPECT_EQ(TextRecognizer::readLine(QImage(), QRect(0, 0, 10, 10)).confidence, 0.0f);
}

TEST(TextRecognizerTest, CalibrationKeepsTheOrderAndPlacesTheMeasuredBands)
{
    struct Case
    {
        float engine;
        float low;
        float high;
    };
    // Each case bounds the calibrated value of one engine score. Scores of 0 and below map to 0,
    // scores of 100 and above map to 1, and 60, 70 and 78 pin the mapping at 0.2, 0.5 and 0.6.
    const Case cases[] = {
        {-5, 0, 0},        // out of range: clamped
        {0, 0, 0},
        {51, 0, 0.2f},     // the most a picture line was seen to get
        {60, 0.2f, 0.2f},
        {70, 0.5f, 0.5f},
        {78, 0.6f, 0.6f},
        {83, 0.6f, 1},     // small slide text
        {96, 0.9f, 1},     // clear slide text
        {100, 1, 1},
        {140, 1, 1},
    };
    for (const Case& testCase : cases) {
        const float mapped = TextRecognizer::calibratedConfidence(testCase.engine);
        // The 1e-5 margin absorbs float rounding at the exact band points.
        EXPECT_GE(mapped, testCase.low - 1e-5f) << testCase.engine;
        EXPECT_LE(mapped, testCase.high + 1e-5f) << testCase.engine;
    }
    float previous = -1;
    // Requires a strict increase for every integer score from 0 to 100, so calibration keeps the
    // engine's order with no flat stretch.
    for (int engine = 0; engine <= 100; ++engine) {
        const float mapped = TextRecognizer::calibratedConfidence(float(engine));
        EXPECT_GT(mapped, previous) << engine;
        previous = mapped;
    }
}

TEST(TextRecognizerTest, ThreadsRecogniseSideBySideWithEnginesOfTheirOwn)
{
    const QImage slide = lectureSlide();
    const QImage photograph = DrawnPictures::photograph(sampleSize, 2);
    QThreadPool pool;
    // Eight runs on four threads, alternating slide and photograph, so runs of both kinds overlap.
    pool.setMaxThreadCount(4);
    QList<QFuture<QList<RecognizedTextLine>>> runs;
    for (int run = 0; run < 8; ++run)
        runs.append(QtConcurrent::run(&pool, &TextRecognizer::recognizeLines, run % 2 == 0 ? slide : photograph));
    for (int run = 0; run < 8; ++run) {
        // result() blocks until that run has finished.
        const QList<RecognizedTextLine> lines = runs[run].result();
        if (run % 2 == 0) {
            ASSERT_EQ(lines.size(), 4) << run;
            EXPECT_EQ(lines[1].text, QStringLiteral("Light reactions in the thylakoid"));
        } else {
            // Odd runs used the photograph, so they only need to stay under the no-text bound.
            EXPECT_LE(highestConfidence(lines), 0.2f) << run;
        }
    }
}
