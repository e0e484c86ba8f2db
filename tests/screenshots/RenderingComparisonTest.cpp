#include "ScanPictures.h"

#include "screenshots/MovingRegionTracker.h"
#include "screenshots/RenderingComparison.h"
#include "screenshots/WordMatch.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace vellumark;
using vellumark::test::ScanPictures;

namespace {

const QStringList membranes{QStringLiteral("Transport across membranes"), QStringLiteral("Diffusion follows the gradient"),
                            QStringLiteral("Osmosis moves water across"), QStringLiteral("Pumps spend energy to move ions")};

// The pixels of a line of the slide, rows from the top.
QRect lineBox(const ScanPictures::Slide& slide, int line)
{
    const QRectF& box = slide.lines[line].boundingBox;
    return QRect(int(box.left() * 640) - 2, int((1.0 - box.bottom()) * 360) - 2, int(box.width() * 640) + 4, int(box.height() * 360) + 4);
}

} // namespace

TEST(RenderingComparisonTest, ACamerasTrembleExposureAndNoiseAreNoChangeWhileAnEditedWordIsWhereItIs)
{
    const ScanPictures::Slide slide = ScanPictures::slide(membranes);
    QStringList editedLines = membranes;
    editedLines[2] = QStringLiteral("Osmosis moves salt across");
    const ScanPictures::Slide edited = ScanPictures::slide(editedLines);
    const QRect editedLine = lineBox(slide, 2);
    struct Case
    {
        const char* name;
        QImage second;
        bool changed;
        // Whether the change is the edited line alone.
        bool editedLine = false;
    };
    const Case cases[] = {
        {"a part of a pixel of tremble", ScanPictures::filmed(slide.picture, {0.4, 0.3}), false},
        {"a nudged camera", ScanPictures::filmed(slide.picture, {3, -2}), false},
        {"exposure 8 % down", ScanPictures::filmed(slide.picture, {0, 0}, 0.92), false},
        {"exposure up, tremble and sensor noise", ScanPictures::filmed(slide.picture, {0.7, -0.6}, 1.08, -6, 4), false},
        {"one word edited", edited.picture, true, true},
        {"one word edited, filmed", ScanPictures::filmed(edited.picture, {2.4, 1.3}, 1.06, 0, 3), true, true},
        // Beyond the few pixels a camera trembles: the picture changed.
        {"moved by eight pixels", ScanPictures::filmed(slide.picture, {8, 0}), true},
    };
    for (const Case& testCase : cases) {
        const RenderingComparison comparison(ScanPictures::rendering(slide.picture), ScanPictures::rendering(testCase.second), ScanPictures::size, 20);
        EXPECT_EQ(comparison.hasNoticeableChange(), testCase.changed) << testCase.name;
        if (!testCase.editedLine)
            continue;
        // An edit is found in its own line, whose share of the picture is
        // far below any share of the whole that noise reaches.
        const int inLine = comparison.changedCount(editedLine);
        EXPECT_GE(inLine, RenderingComparison::noticeablePixels) << testCase.name;
        EXPECT_LT(comparison.changedShare(), 0.005) << testCase.name;
        EXPECT_LE(comparison.changedCount() - inLine, 10) << testCase.name << ": changes outside the edited line";
    }

    // The shift found is the camera's; renderings of other sizes are all
    // change.
    const RenderingComparison nudged(ScanPictures::rendering(slide.picture), ScanPictures::rendering(ScanPictures::filmed(slide.picture, {3, -2})),
                                     ScanPictures::size, 20);
    EXPECT_EQ(nudged.shift(), QPoint(3, -2));
    const RenderingComparison mismatched(ScanPictures::rendering(slide.picture), std::vector<uint8_t>(100, 0), ScanPictures::size, 20);
    EXPECT_DOUBLE_EQ(mismatched.changedShare(), 1.0);
}

TEST(MovingRegionTrackerTest, WhatKeepsMovingOrTravelsIsMovingWhileFadesAndCutsAreNot)
{
    const QImage ground = ScanPictures::slide(membranes).picture;
    const QImage next = ScanPictures::slide({QStringLiteral("Cell division"), QStringLiteral("Chromosomes are copied"),
                                             QStringLiteral("and then separated")})
                            .picture;
    auto blend = [&](double share) {
        QImage result = ground.copy();
        QPainter painter(&result);
        painter.setOpacity(share);
        painter.drawImage(0, 0, next);
        return result;
    };
    // A part of the slide: where the moving things are.
    const QRect corner(440, 200, 160, 120);
    struct Case
    {
        const char* name;
        std::function<QImage(int step)> frame;
        int steps;
        // Whether the corner is moving after the last step, and the largest
        // share of the rest that changed in one step once it moves.
        bool cornerMoving;
    };
    const Case cases[] = {
        {"a ball travelling across the corner", [&](int step) { return ScanPictures::withBlock(ground, QRect(440 + 22 * step, 240, 26, 26), Qt::darkGreen); },
         6, true},
        {"an animation turning in place",
         [&](int step) { return ScanPictures::withBlock(ground, corner, step % 2 ? QColor(200, 60, 60) : QColor(60, 60, 200)); }, 6, true},
        {"a fade to the next slide", [&](int step) { return blend(std::clamp((step - 1) / 3.0, 0.0, 1.0)); }, 8, false},
        {"a cut to the next slide", [&](int step) { return step < 3 ? ground : next; }, 8, false},
    };
    const int cornerBlock = RenderingComparison::blockAt(ScanPictures::size, corner.center());
    for (const Case& testCase : cases) {
        MovingRegionTracker tracker;
        for (int step = 0; step < testCase.steps; ++step) {
            const double change = tracker.add(ScanPictures::rendering(testCase.frame(step)), ScanPictures::size, 20);
            if (step == 0) {
                EXPECT_DOUBLE_EQ(change, 1.0) << testCase.name;
            }
            // Once the corner is known to move, the rest of the slide is
            // settled.
            if (testCase.cornerMoving && step > MovingRegionTracker::movingSteps) {
                EXPECT_LT(change, 0.02) << testCase.name << ", step " << step;
            }
        }
        const std::vector<uint8_t>& moving = tracker.movingBlocks();
        ASSERT_EQ(int(moving.size()), RenderingComparison::blockCount(ScanPictures::size)) << testCase.name;
        EXPECT_EQ(moving[size_t(cornerBlock)] != 0, testCase.cornerMoving) << testCase.name;
        // Nothing far from the corner moves.
        EXPECT_EQ(moving[size_t(RenderingComparison::blockAt(ScanPictures::size, QPoint(60, 60)))], 0) << testCase.name;
    }

    // An animation that stops is still moving for holdSteps samples (a
    // pause), then part of the picture.
    MovingRegionTracker tracker;
    int step = 0;
    for (; step < 6; ++step)
        tracker.add(ScanPictures::rendering(ScanPictures::withBlock(ground, corner, step % 2 ? Qt::red : Qt::blue)), ScanPictures::size, 20);
    // It stops on its last picture.
    const std::vector<uint8_t> stopped = ScanPictures::rendering(ScanPictures::withBlock(ground, corner, Qt::red));
    for (int still = 1; still <= MovingRegionTracker::holdSteps + 1; ++still) {
        EXPECT_EQ(tracker.add(stopped, ScanPictures::size, 20), 0.0) << "nothing changes once it stops";
        EXPECT_EQ(tracker.movingBlocks()[size_t(cornerBlock)] != 0, still <= MovingRegionTracker::holdSteps) << still << " still samples";
    }
}

TEST(WordMatchTest, ReadingsOfTheSameWordAreTheSameWord)
{
    struct Case
    {
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"cell", "cel", true},           {"lipid:", "lipid", true},      {"build", "builc", true},
        {"(mean,", "mean", true},        {"mitochondria", "mitochondrla", true}, {"photosynthesis", "photosynthesls,", true},
        {"respiration", "respirotion", true},
        // Short words are different words one letter apart; longer ones
        // two letters apart.
        {"cat", "car", false},           {"sum", "max", false},          {"energy", "entropy", false},
        {"weights", "values", false},    {"data]", "values]", false},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(WordMatch::sameWord(QString::fromUtf8(testCase.first), QString::fromUtf8(testCase.second)), testCase.same)
            << testCase.first << " / " << testCase.second;
        EXPECT_EQ(WordMatch::sameWord(QString::fromUtf8(testCase.second), QString::fromUtf8(testCase.first)), testCase.same)
            << testCase.second << " / " << testCase.first;
    }

    // Words run together or split apart are still in the line.
    const QString line = WordMatch::letters(QStringLiteral("Pumps spend energy to move ions"));
    EXPECT_TRUE(WordMatch::appearsIn(QStringLiteral("pumpsispend"), line));
    EXPECT_TRUE(WordMatch::appearsIn(QStringLiteral("energyto"), line));
    EXPECT_FALSE(WordMatch::appearsIn(QStringLiteral("vesicles"), line));
    EXPECT_FALSE(WordMatch::appearsIn(QStringLiteral("ion"), line)) << "too short to look for";
}
