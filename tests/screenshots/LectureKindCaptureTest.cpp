#include "DeckCaptureCheck.h"
#include "LectureDecks.h"

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// The decks differ in their fonts, colours, sizes and speeds, so that what
// passes is the kind of lecture, not one drawing of it.
SlideLook sans()
{
    return SlideLook{};
}

SlideLook serif()
{
    SlideLook look;
    look.family = QStringLiteral("DejaVu Serif");
    look.ground = QColor(252, 248, 232);
    look.titleInk = QColor(110, 30, 30);
    return look;
}

SlideLook condensed()
{
    SlideLook look;
    look.family = QStringLiteral("DejaVu Sans Condensed");
    look.ground = QColor(226, 236, 250);
    look.titleInk = QColor(20, 40, 110);
    look.titlePixels = 32;
    look.linePixels = 21;
    return look;
}

SlideLook listing()
{
    SlideLook look;
    look.titlePixels = 14;
    look.linePixels = 15;
    return look;
}

SlideLook dark()
{
    SlideLook look;
    look.ground = QColor(30, 34, 44);
    look.titleInk = QColor(240, 240, 250);
    look.ink = QColor(220, 225, 235);
    return look;
}

SlideLook pale()
{
    SlideLook look;
    look.ground = QColor(236, 246, 236);
    look.titlePixels = 26;
    look.linePixels = 17;
    return look;
}

DeckRecipe faster(DeckRecipe recipe, double seconds, double fadeSeconds)
{
    const auto slides = recipe.slides;
    recipe.slides = [slides, seconds] {
        QList<DeckSlide> result = slides();
        for (DeckSlide& slide : result)
            slide.seconds = seconds;
        return result;
    };
    recipe.fadeSeconds = fadeSeconds;
    return recipe;
}

// The deck at the frame rate, each frame that looks like the last one kept
// left out (a variable frame rate) but one every four seconds: a picture
// that holds is one old frame, a dissolve starts where it has changed enough.
DeckRecipe heldFrames(DeckRecipe recipe, int framesPerSecond)
{
    recipe.framesPerSecond = framesPerSecond;
    const QString dropped = QStringLiteral("mpdecimate=max=%1").arg(4 * framesPerSecond - 1);
    recipe.camera = recipe.camera.isEmpty() ? dropped : recipe.camera + QLatin1Char(',') + dropped;
    recipe.encoding += QStringList{QStringLiteral("-fps_mode"), QStringLiteral("vfr")};
    return recipe;
}

class LectureKindCaptureTest : public DeckCaptureTest<DeckRecipe>
{
};

} // namespace

namespace vellumark::test {

void PrintTo(const DeckRecipe& recipe, std::ostream* stream)
{
    *stream << recipe.name;
}

} // namespace vellumark::test

TEST_P(LectureKindCaptureTest, EverySlideGetsOneScreenshotWithinItsOwnTimeOnEveryRun)
{
    const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), GetParam());
    expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
}

// A filmed projection under uneven light whose bright spot wanders while the
// exposure drifts. Not yet exact: one slide gets a second screenshot, where
// a corner of the projection meets the room (9 kept of 8). Run it with
// --gtest_also_run_disabled_tests.
TEST_F(LectureKindCaptureTest, DISABLED_UnevenLightDriftingGivesOneScreenshotPerSlide)
{
    const DeckVideo video =
        LectureDecks::makeVideo(m_sandbox.root(), LectureDecks::filmedDeck("filmed projection, uneven light drifting", serif(), 0.3, 0.03, 0.05));
    expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
}

// A listing in a small font (15 pixels a line) in which one or two
// characters change: not yet exact. A digit edited (10 to 20) is not found
// at this size, where it is at 19 pixels a line: 6 kept for 7 states. Run
// it with --gtest_also_run_disabled_tests.
TEST_F(LectureKindCaptureTest, DISABLED_TwoCharacterEditsInASmallFontGetOneScreenshotEach)
{
    const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), LectureDecks::smallEditDeck("small listing, two-character edits", listing()));
    expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
}

INSTANTIATE_TEST_SUITE_P(
    Decks, LectureKindCaptureTest,
    ::testing::Values(
        // A camera on a tripod filming the projection: still, trembling by
        // about 0.3 and 0.7 pixels, its exposure swinging by 8 %.
        LectureDecks::filmedDeck("filmed projection", sans(), 0, 0), LectureDecks::filmedDeck("filmed projection, tremble 0.3 px", sans(), 0.3, 0),
        LectureDecks::filmedDeck("filmed projection, tremble 0.7 px", serif(), 0.7, 0),
        LectureDecks::filmedDeck("filmed projection, exposure 8 %", condensed(), 0, 0.08),
        // Small edits: one line of a listing, an answer that appears.
        LectureDecks::codeDeck("code listing", listing()), LectureDecks::revealDeck("question and answer", serif()),
        faster(LectureDecks::revealDeck("question and answer, faded, 2.5 s", pale()), 2.5, 0.5),
        // Pictures that change under the same words.
        LectureDecks::barChartDeck("bar chart", sans()), LectureDecks::areaChartDeck("curve under one word", condensed()),
        LectureDecks::lineChartDeck("line chart gaining series", serif()), LectureDecks::diagramDeck("diagram gaining nodes", sans()),
        LectureDecks::diagramDeck("diagram gaining nodes, 1366 wide", pale(), QStringLiteral("scale=1366:768")),
        // New slides that look like things moved: charts redrawn with new
        // data, the same bars at other places, table rows swapped, slides
        // pushed in from the side.
        LectureDecks::redrawnChartDeck("one-colour bar chart redrawn", sans(), false),
        LectureDecks::redrawnChartDeck("one-colour bar chart redrawn, serif", serif(), false),
        LectureDecks::redrawnChartDeck("bars moved to other places", condensed(), true),
        LectureDecks::swappedRowsDeck("table rows swapped", sans()), LectureDecks::swappedRowsDeck("table rows swapped, serif", serif()),
        LectureDecks::slideInDeck("slides pushed in over 0.5 s", pale(), 0.5), LectureDecks::slideInDeck("slides pushed in over 1 s", sans(), 1.0),
        // Edits of one or two characters; bullets of one to three words.
        LectureDecks::smallEditDeck("dark listing, two-character edits", dark()), LectureDecks::buildStepsDeck("one-word build steps", condensed()),
        // What keeps moving, and what moves and stops.
        LectureDecks::animationDeck("running animations", sans()), LectureDecks::insetDeck("speaker inset", dark()),
        LectureDecks::presenterDeck("presenter walking across the text", pale()), LectureDecks::scrolledPageDeck("page scrolled in steps", serif()),
        // Dissolves in a video that leaves out repeated frames.
        heldFrames(faster(LectureDecks::barChartDeck("held frames, 15 fps, dissolves of 1 s", sans()), 5, 1.0), 15),
        heldFrames(faster(LectureDecks::revealDeck("held frames, 12 fps, dissolves of 2 s", serif()), 5, 2.0), 12),
        heldFrames(faster(LectureDecks::codeDeck("held frames, 15 fps, dissolves of 0.6 s", listing()), 4.5, 0.6), 15),
        heldFrames(faster(LectureDecks::buildStepsDeck("held frames, 15 fps, build steps, dissolves of 1 s", condensed()), 4.5, 1.0), 15)),
    [](const ::testing::TestParamInfo<DeckRecipe>& info) { return deckCaseName(info.param.name); });
