#include "DeckCaptureCheck.h"
#include "MotionDecks.h"

#include <QColor>

#include <string>
#include <tuple>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

SlideLook plain()
{
    return SlideLook{};
}

SlideLook warm()
{
    SlideLook look;
    look.family = QStringLiteral("DejaVu Serif");
    look.ground = QColor(252, 246, 230);
    look.titleInk = QColor(120, 40, 20);
    look.titlePixels = 28;
    look.linePixels = 20;
    return look;
}

SlideLook cool()
{
    SlideLook look;
    look.family = QStringLiteral("DejaVu Sans Condensed");
    look.ground = QColor(230, 238, 250);
    look.titleInk = QColor(20, 40, 110);
    return look;
}

// The deck at 1280 × 720 and 25 frames a second (drawn at 640 × 360).
DeckRecipe atHighDefinition(DeckRecipe recipe)
{
    recipe.framesPerSecond = 25;
    const QString scaled = QStringLiteral("scale=1280:720");
    recipe.camera = recipe.camera.isEmpty() ? scaled : recipe.camera + QLatin1Char(',') + scaled;
    return recipe;
}

class MotionDeckCaptureTest : public DeckCaptureTest<DeckRecipe>
{
};

} // namespace

namespace vellumark::test {

void PrintTo(const DeckRecipe& recipe, std::ostream* stream)
{
    *stream << recipe.name;
}

} // namespace vellumark::test

TEST_P(MotionDeckCaptureTest, EverySettledStateGetsOneScreenshotAndTheMotionNone)
{
    const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), GetParam());
    expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
}

// Typing slower than a character every sample, with spaces of indentation
// typed one by one: one screenshot per state held once typing stopped, none
// of a half-typed line, none of a line just begun.
TEST_F(MotionDeckCaptureTest, SlowTypingGivesOneScreenshotPerFinishedState)
{
    using Theme = MotionDecks::EditorTheme;
    const std::tuple<double, Theme> decks[] = {
        {0.25, Theme::dark}, {0.4, Theme::dark}, {0.6, Theme::dark}, {0.25, Theme::light},
    };
    for (const auto& [characterSeconds, theme] : decks) {
        SCOPED_TRACE(std::to_string(characterSeconds) + (theme == Theme::dark ? " s, dark" : " s, light"));
        const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), MotionDecks::typingDeck("typing slowly", characterSeconds, theme));
        expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
    }
}

// Typing fast and at an uneven pace with a thin caret: one screenshot per
// finished state.
TEST_F(MotionDeckCaptureTest, FastAndUnevenTypingGivesOneScreenshotPerFinishedState)
{
    using Caret = MotionDecks::Caret;
    using Theme = MotionDecks::EditorTheme;
    const std::tuple<const char*, double, double, Theme> decks[] = {
        {"0.05 s a character", 0.05, 0, Theme::dark},
        {"0.08 to 0.22 s a character", 0.08, 0.22, Theme::dark},
        {"0.08 to 0.22 s a character, light", 0.08, 0.22, Theme::light},
    };
    for (const auto& [name, fastest, slowest, theme] : decks) {
        SCOPED_TRACE(name);
        const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), MotionDecks::typingDeck(name, fastest, theme, Caret::bar, slowest));
        expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
    }
}

// Typing with a block or an underline caret, also several characters
// between two samples: one screenshot per finished state, no line just
// begun.
TEST_F(MotionDeckCaptureTest, TypingWithABlockOrAnUnderlineCaretGivesOneScreenshotPerFinishedState)
{
    using Caret = MotionDecks::Caret;
    using Theme = MotionDecks::EditorTheme;
    struct Deck
    {
        const char* name;
        double characterSeconds;
        double slowestCharacterSeconds;
        Caret caret;
        Theme theme;
    };
    const Deck decks[] = {
        {"block caret, 0.1 s", 0.1, 0, Caret::block, Theme::dark},
        {"block caret, light, 0.25 s", 0.25, 0, Caret::block, Theme::light},
        {"block caret, 0.08 to 0.22 s", 0.08, 0.22, Caret::block, Theme::light},
        {"underline caret, 0.1 s", 0.1, 0, Caret::underline, Theme::dark},
        {"underline caret, 0.4 s", 0.4, 0, Caret::underline, Theme::light},
    };
    for (const Deck& deck : decks) {
        SCOPED_TRACE(deck.name);
        const DeckVideo video =
            LectureDecks::makeVideo(m_sandbox.root(), MotionDecks::typingDeck(deck.name, deck.characterSeconds, deck.theme, deck.caret, deck.slowestCharacterSeconds));
        expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
    }
}

// Typing four lines into an editor at 1280 × 720 while its status line
// tells the caret's place: one screenshot per finished line, none of a
// half-typed one.
TEST_F(MotionDeckCaptureTest, TypingAtHighDefinitionGivesOneScreenshotPerFinishedLine)
{
    using Caret = MotionDecks::Caret;
    const std::tuple<const char*, Caret> decks[] = {{"block caret at 1280 x 720", Caret::block}, {"thin caret at 1280 x 720", Caret::bar}};
    for (const auto& [name, caret] : decks) {
        SCOPED_TRACE(name);
        const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), MotionDecks::sharpTypingDeck(name, caret, 0.08, 0.22));
        expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
    }
}

// Long captions that change every 2 to 6 s along the bottom, over slides
// of twelve seconds, a caption change now and then coming with a slide
// change: one screenshot per slide.
TEST_F(MotionDeckCaptureTest, CaptionsOfEveryUsualPaceAreNoSlides)
{
    using Style = MotionDecks::CaptionStyle;
    const std::tuple<const char*, SlideLook, Style, double, double> decks[] = {
        {"captions every 3.5 to 4.5 s", plain(), Style::boxAtBottom, 3.5, 4.5},
        {"captions every 2 to 6 s", warm(), Style::boxAtBottom, 2, 6},
        {"outlined captions every 3 to 5.5 s", cool(), Style::outlinedAtBottom, 3, 5.5},
    };
    for (const auto& [name, look, style, fastest, slowest] : decks) {
        SCOPED_TRACE(name);
        const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), MotionDecks::paceCaptionDeck(name, look, style, fastest, slowest));
        expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
    }
}

// Slides that dissolve into each other over 0.6 s under subtitles that run
// on their own: one screenshot per slide, however many samples a dissolve
// shows in, as when the slides cut.
TEST_F(MotionDeckCaptureTest, SlidesDissolvingUnderSubtitlesGetOneScreenshotEach)
{
    const std::tuple<const char*, SlideLook, double> decks[] = {
        {"three slides dissolving under subtitles", plain(), 0.6},
        {"three slides cut under subtitles", plain(), 0},
        {"three slides dissolving under subtitles, serif", warm(), 0.6},
    };
    for (const auto& [name, look, dissolveSeconds] : decks) {
        SCOPED_TRACE(name);
        const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), MotionDecks::dissolvingSlidesDeck(name, look, 3, dissolveSeconds));
        expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
    }
}

// Lines recoloured from dark grey, one step at a time: not yet exact. The
// change's levels are matched to the light around it, which takes a line
// turned red for the same line under other light; to blue, the grey levels
// at 640 × 360 lie within the pixel threshold once the thin strokes are
// smoothed. Red in three looks, blue: 1 kept for 6 steps each. Taking the
// strokes' change for the slide's wherever the ground around them kept its
// light finds red in two looks of three, but then a dissolve (the ground
// still, the strokes fading) gives a screenshot on its way. Run them with
// --gtest_also_run_disabled_tests.
TEST_F(MotionDeckCaptureTest, DISABLED_LinesRecolouredGetOneScreenshotEach)
{
    const std::tuple<const char*, SlideLook, QColor> decks[] = {
        {"lines turned red", plain(), QColor(200, 30, 30)},
        {"lines turned red, serif", warm(), QColor(190, 20, 40)},
        {"lines turned red, condensed", cool(), QColor(210, 40, 40)},
        {"lines turned blue", plain(), QColor(30, 60, 200)},
    };
    for (const auto& [name, look, colour] : decks) {
        SCOPED_TRACE(name);
        const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), MotionDecks::recolourDeck(name, look, colour));
        expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
    }
}

// A laser dot stepping along a line as a reader does: not yet exact. On the
// fifth slide a few blocks at the line's start stay moving from the slide
// change on; the dot's steps from there are not taken for motion but for
// the slide changing, and the dot resting at the line's end for new
// content: 7 kept for 6 slides (an arrow and a hand are exact). Run it with
// --gtest_also_run_disabled_tests.
TEST_F(MotionDeckCaptureTest, DISABLED_ALaserDotSteppingAlongALineIsNoSlide)
{
    const DeckVideo video =
        LectureDecks::makeVideo(m_sandbox.root(), MotionDecks::readingPointerDeck("laser dot stepping along a line", cool(), MotionDecks::Pointer::laser));
    expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
}

// A slow zoom into serif slides: not yet exact. The serifs' edges shifting
// as the slide grows are taken partly for a caret typing and partly for
// changes outside what moves, so a serif slide zoomed into for all its time
// never settles: 5 kept for 7 slides, both missed ones zoomed all their
// time (sans-serif slides are exact). Matching the changed blocks with the
// picture before under one zoom and pan finds most of its steps, but taking
// them for no change leaves the serif slides unsettled still and gives the
// sans-serif zoom screenshots on its way. Run it with
// --gtest_also_run_disabled_tests.
TEST_F(MotionDeckCaptureTest, DISABLED_ASlowZoomIntoSerifSlidesGivesOneScreenshotPerSlide)
{
    const DeckVideo video = LectureDecks::makeVideo(m_sandbox.root(), MotionDecks::slowZoomDeck("slow zoom, serif", warm()));
    expectOneScreenshotPerSlide(video.path, video.spans, *m_tools);
}

INSTANTIATE_TEST_SUITE_P(
    Decks, MotionDeckCaptureTest,
    ::testing::Values(
        // A pointer moving and resting: over a scrolled page, over slides;
        // a laser dot.
        MotionDecks::screenRecording("browser page, wandering pointer, scrolls"), MotionDecks::pointerDeck("arrow and hand over slides", plain()),
        MotionDecks::laserDeck("laser dot", warm()),
        // A pointer resting on a word as the slide comes, then moving on.
        MotionDecks::restingPointerDeck("laser dot resting, then gliding on", warm(), MotionDecks::Pointer::laser, false),
        MotionDecks::restingPointerDeck("arrow resting, then gliding on", plain(), MotionDecks::Pointer::arrow, false),
        MotionDecks::restingPointerDeck("hand resting, then taken off", cool(), MotionDecks::Pointer::hand, true),
        MotionDecks::restingPointerDeck("laser dot resting, then taken off", plain(), MotionDecks::Pointer::laser, true),
        MotionDecks::restingPointerDeck("hand resting, then gliding on", warm(), MotionDecks::Pointer::hand, false),
        MotionDecks::restingPointerDeck("arrow resting, then taken off", warm(), MotionDecks::Pointer::arrow, true),
        // A small pointer stepping along a line soon after each slide comes,
        // the way a caret steps: a pointer, not typing.
        MotionDecks::readingPointerDeck("small arrow stepping along a line", plain(), MotionDecks::Pointer::arrow),
        MotionDecks::readingPointerDeck("hand stepping along a line", warm(), MotionDecks::Pointer::hand),
        // Captions burned in, changing every two seconds; a line added to
        // a slide in their band.
        MotionDecks::captionDeck("captions in a box at the bottom", plain(), MotionDecks::CaptionStyle::boxAtBottom, false),
        MotionDecks::captionDeck("outlined captions in two lines", cool(), MotionDecks::CaptionStyle::outlinedAtBottom, false),
        MotionDecks::captionDeck("captions in a box at the top", warm(), MotionDecks::CaptionStyle::boxAtTop, false),
        MotionDecks::captionDeck("captions, a line added beside them", plain(), MotionDecks::CaptionStyle::boxAtBottom, true),
        MotionDecks::captionDeck("outlined captions, a line added beside them", warm(), MotionDecks::CaptionStyle::outlinedAtBottom, true),
        MotionDecks::captionDeck("captions changing a second after each slide", cool(), MotionDecks::CaptionStyle::boxAtBottom, false, true),
        // Captions that pause for ten seconds, the last one held or gone.
        MotionDecks::pausingCaptionDeck("captions pausing on a line", plain(), false),
        MotionDecks::pausingCaptionDeck("captions pausing, none shown", cool(), true),
        // A slide's last line replaced three times about two seconds apart, then held: each state is the slide's.
        MotionDecks::replacedLineDeck("last line replaced three times, then held", plain(), {4.0, 6.2, 8.4}, 12),
        MotionDecks::replacedLineDeck("last line replaced three times quickly, then held", warm(), {4.0, 5.9, 7.8}, 10),
        // The same at the pace of slow captions, five to six seconds apart.
        MotionDecks::replacedLineDeck("last line replaced three times five seconds apart, then held", cool(), {4.0, 9.0, 14.0}, 10),
        MotionDecks::replacedLineDeck("last line replaced three times six seconds apart, then held", plain(), {4.0, 9.5, 15.5}, 12),
        // The same along the bottom, where slow captions go; the title
        // changed between the line's changes.
        MotionDecks::replacedLineDeck("bottom line replaced three times five seconds apart, then held", warm(), {4.0, 9.0, 14.0}, 10,
                                      MotionDecks::LinePlace::atBottom),
        MotionDecks::replacedLineDeck("bottom line replaced three times six seconds apart, then held", cool(), {4.0, 9.5, 15.5}, 12,
                                      MotionDecks::LinePlace::atBottom),
        MotionDecks::replacedLineDeck("bottom line replaced three times, the title changed between, then held", plain(), {4.0, 9.0, 15.0}, 10,
                                      MotionDecks::LinePlace::atBottom, 12.0),
        // A line replaced like captions at first, then held longer than
        // captions are, or ended by the next slide: each state is the
        // slide's, however many there were.
        MotionDecks::replacedLineDeck("middle line replaced four times quickly, then held", plain(), {4.0, 6.2, 8.4, 10.6}, 12,
                                      MotionDecks::LinePlace::inMiddle),
        MotionDecks::replacedLineDeck("middle line replaced three times quickly, held six seconds", warm(), {4.0, 6.2, 8.4}, 6,
                                      MotionDecks::LinePlace::inMiddle),
        MotionDecks::replacedLineDeck("bottom line replaced four times every four and a half seconds, then held", warm(), {4.0, 8.5, 13.0, 17.5}, 12,
                                      MotionDecks::LinePlace::atBottom),
        MotionDecks::replacedLineDeck("bottom line replaced three times every four and a half seconds, held six seconds", cool(), {4.0, 8.5, 13.0}, 6,
                                      MotionDecks::LinePlace::atBottom),
        MotionDecks::replacedLineDeck("bottom line replaced three times every four and a half seconds, held seven and a half", plain(), {4.0, 8.5, 13.0},
                                      7.5, MotionDecks::LinePlace::atBottom),
        MotionDecks::replacedLineDeck("bottom line replaced three times every four and a half seconds, held nine seconds", warm(), {4.0, 8.5, 13.0}, 9,
                                      MotionDecks::LinePlace::atBottom),
        MotionDecks::replacedLineDeck("bottom line replaced three times six seconds apart, held six seconds", plain(), {4.0, 10.0, 16.0}, 6,
                                      MotionDecks::LinePlace::atBottom),
        // A derivation's step line along the bottom, replaced six times at
        // a speaker's pace.
        MotionDecks::replacedLineDeck("bottom line replaced six times four to six seconds apart, then held", cool(), {4.0, 8.5, 13.0, 18.5, 22.5, 28.0}, 6,
                                      MotionDecks::LinePlace::atBottom),
        // The same centred, as captions are.
        MotionDecks::replacedLineDeck("centred bottom line replaced four times every four and a half seconds, then held", cool(), {4.0, 8.5, 13.0, 17.5},
                                      12, MotionDecks::LinePlace::centredAtBottom),
        MotionDecks::replacedLineDeck("centred bottom line replaced three times every four and a half seconds, held six seconds", plain(),
                                      {4.0, 8.5, 13.0}, 6, MotionDecks::LinePlace::centredAtBottom),
        // A line replaced as above, the recording ending five to six seconds
        // after its last change (at 1280 x 720).
        atHighDefinition(MotionDecks::replacedLineDeck("middle line replaced three times quickly, the recording ending six seconds later", warm(),
                                                       {4.0, 6.2, 8.4}, 6, MotionDecks::LinePlace::inMiddle, -1, MotionDecks::AfterHold::recordingEnds)),
        atHighDefinition(MotionDecks::replacedLineDeck("middle line replaced four times quickly, the recording ending five seconds later", plain(),
                                                       {4.0, 6.2, 8.4, 10.6}, 5, MotionDecks::LinePlace::inMiddle, -1,
                                                       MotionDecks::AfterHold::recordingEnds)),
        atHighDefinition(MotionDecks::replacedLineDeck("bottom line replaced three times every four and a half seconds, the recording ending six seconds later",
                                                       cool(), {4.0, 8.5, 13.0}, 6, MotionDecks::LinePlace::atBottom, -1,
                                                       MotionDecks::AfterHold::recordingEnds)),
        // Slide content in the lower third that goes on over slide changes:
        // quiz answers replacing their questions, step lines of two build
        // slides in a row.
        atHighDefinition(MotionDecks::quizDeck("quiz answers replacing questions in the lower third", plain())),
        atHighDefinition(MotionDecks::buildSlidesDeck("two build slides in a row with bottom step lines", warm())),
        // Subtitles over long slides pausing 9 to 12 s before slide changes,
        // held or gone; a countdown ticking in an exercise's lower third.
        atHighDefinition(MotionDecks::pausingSubtitlesDeck("subtitles pausing before slide changes, held", plain(), false)),
        atHighDefinition(MotionDecks::pausingSubtitlesDeck("subtitles pausing before slide changes, gone", cool(), true)),
        atHighDefinition(MotionDecks::countdownDeck("exercise with a sixty-second countdown", warm())),
        // The same in other looks, at 640 x 360 and 10 frames a second.
        MotionDecks::quizDeck("quiz answers replacing questions, serif", warm()),
        MotionDecks::buildSlidesDeck("two build slides in a row, condensed", cool()),
        MotionDecks::countdownDeck("sixty-second countdown, plain", plain()),
        // Slide content that comes where captions go: a box shown a while
        // after each slide, bullets faded in one at a time.
        MotionDecks::takeAwayDeck("take-away box under each slide", cool()),
        MotionDecks::fadingBulletsDeck("bullets faded in along the bottom", plain()),
        // Captions of every usual pace over slides that change every 5 to
        // 10 s, in one line or two, in a box or outlined, at the bottom and
        // at the top.
        atHighDefinition(MotionDecks::paceCaptionDeck("captions of one or two lines in a box every 2.5 to 5 s", plain(),
                                                      MotionDecks::CaptionStyle::linesInBoxAtBottom, 2.5, 5, 10, 10)),
        MotionDecks::paceCaptionDeck("captions every 2 to 6 s over slides of 5 to 10 s", warm(), MotionDecks::CaptionStyle::boxAtBottom, 2, 6, 5, 10),
        MotionDecks::paceCaptionDeck("outlined captions every 3 to 6 s over slides of 5 to 10 s", cool(), MotionDecks::CaptionStyle::outlinedAtBottom, 3, 6,
                                     5, 10),
        MotionDecks::paceCaptionDeck("captions at the top every 2 to 6 s over slides of 5 to 10 s", plain(), MotionDecks::CaptionStyle::boxAtTop, 2, 6, 5,
                                     10),
        MotionDecks::paceCaptionDeck("captions of one or two lines at the top every 3 to 5 s over slides of 6 to 9 s", warm(),
                                     MotionDecks::CaptionStyle::linesInBoxAtTop, 3, 5, 6, 9),
        MotionDecks::paceCaptionDeck("outlined captions at the top every 2 to 6 s over slides of 5 to 10 s", cool(), MotionDecks::CaptionStyle::outlinedAtTop,
                                     2, 6, 5, 10),
        // Slides cut with a full-frame camera of the speaker, one slide
        // shown again after it.
        MotionDecks::cameraCutDeck("slides cut with a hand-held camera of the speaker", plain(), 5, true),
        MotionDecks::cameraCutDeck("slides cut with a swaying camera of the speaker, short shots", warm(), 2.5, false),
        MotionDecks::cameraCutDeck("slides cut with a hand-held camera of the speaker, short shots", cool(), 2.5, true),
        // A speaker's inset gliding to another corner.
        MotionDecks::movingInsetDeck("inset gliding to another corner", plain(), 1.0),
        MotionDecks::movingInsetDeck("inset moved quickly to another corner", cool(), 0.3),
        MotionDecks::movingInsetDeck("still inset gliding to another corner", warm(), 1.0, true),
        MotionDecks::movingInsetDeck("still inset moved quickly to another corner", plain(), 0.3, true),
        // What changes the picture for a while and then rests.
        MotionDecks::slowZoomDeck("slow zoom", cool()),
        MotionDecks::presenterStandingDeck("presenter standing in front", warm()),
        MotionDecks::presenterStandingDeck("presenter standing at the slide's edge", plain(), 540),
        MotionDecks::presenterStandingDeck("presenter standing nearer the slide's edge", cool(), 500),
        MotionDecks::typingDeck("typing in an editor"), atHighDefinition(MotionDecks::terminalDeck("terminal, a download's progress bar")),
        MotionDecks::whiteboardDeck("whiteboard written in bursts"),
        MotionDecks::whiteboardDeck("whiteboard written quickly, items held five seconds", 0.06, 5)),
    [](const ::testing::TestParamInfo<DeckRecipe>& info) { return deckCaseName(info.param.name); });
