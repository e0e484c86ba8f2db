#pragma once

#include "LectureDecks.h"

#include <QList>
#include <QPointF>
#include <QString>

namespace vellumark::test {

// Lecture videos in which something moves over or in a picture that a
// student wants once: a pointer, a laser dot, a page scrolled, a slow zoom,
// a presenter, typing, a hand writing on a board. Each gives its expected
// screenshots as spans (see DeckCaptureCheck): one per settled state, none
// for the motion.
class MotionDecks
{
public:
    // Where a pointer is at a time; between two stops it glides (eased), two
    // stops at one place in a row make it rest there.
    struct Stop
    {
        double seconds = 0;
        QPointF place;
    };
    // ffmpeg expressions of t for the x and the y of a path; before the
    // first stop and after the last it stays there.
    static QString pathExpression(const QList<Stop>& stops, bool alongX);
    // A pointer that wanders from place to place between the times, gliding
    // for about a second and resting two, most rests on one of the targets
    // (words of the slide); always the same for the same seed.
    static QList<Stop> wanderingPath(double fromSeconds, double toSeconds, QSize area, const QList<QPointF>& targets, int seed);

    // A browser page (1280 × 720, 25 frames a second) under a fixed
    // toolbar, a pointer wandering and resting throughout; the first view
    // holds 10 s, then five smooth scrolls to the next views.
    static DeckRecipe screenRecording(const char* name);
    // Text slides of one template, an arrow or a hand wandering and resting
    // over some of them.
    static DeckRecipe pointerDeck(const char* name, const SlideLook& look);
    // Text slides with a trembling laser dot that wanders and rests.
    static DeckRecipe laserDeck(const char* name, const SlideLook& look);
    enum class Pointer { arrow, hand, laser };
    // Text slides that each come while a pointer rests on a word, which it
    // keeps resting on for a while before it glides away; with `leaves`, it
    // is then taken off the slide until shortly before the next one.
    static DeckRecipe restingPointerDeck(const char* name, const SlideLook& look, Pointer pointer, bool leaves);
    // Text slides along whose first line a small pointer steps word by word
    // soon after each slide comes, as a caret steps when text is typed.
    static DeckRecipe readingPointerDeck(const char* name, const SlideLook& look, Pointer pointer);
    // Photographs and text slides, each zoomed into slowly: some for all
    // their time, some for five seconds, then held.
    static DeckRecipe slowZoomDeck(const char* name, const SlideLook& look);
    // Three slides; in front of the second a presenter walks in, stands
    // twenty seconds (swaying a little) and walks out.
    // Standing with the body's left edge at the given x (332: over the
    // text; further right: at the slide's edge).
    static DeckRecipe presenterStandingDeck(const char* name, const SlideLook& look, int standingX = 332);
    // Text slides with a speaker's inset (moving, or a still webcam
    // picture) that glides to another corner in the middle of some of
    // them, taking the given time.
    static DeckRecipe movingInsetDeck(const char* name, const SlideLook& look, double glideSeconds, bool still = false);
    // Where the replaced line of replacedLineDeck stands: right under the
    // slide's text (the middle of the slide), two lines lower, along the
    // bottom, or along the bottom and centred as captions are.
    enum class LinePlace { inMiddle, belowText, atBottom, centredAtBottom };
    // A slide whose last line is replaced at the given times and then held
    // for holdSeconds, then another slide: each state of the line is new
    // content, however it looks like a caption changing. With
    // `titleChangeSeconds`, the slide's title changes then too.
    // With AfterHold::recordingEnds, the recording ends after the hold.
    enum class AfterHold { nextSlide, recordingEnds };
    static DeckRecipe replacedLineDeck(const char* name, const SlideLook& look, const QList<double>& changeSeconds, double holdSeconds,
                                       LinePlace place = LinePlace::belowText, double titleChangeSeconds = -1, AfterHold after = AfterHold::nextSlide);
    // A title slide, then six quiz slides whose question, on a line of its
    // own in the lower third, is replaced by its answer after three
    // seconds, the next slide following four seconds later.
    static DeckRecipe quizDeck(const char* name, const SlideLook& look);
    // Two build slides in a row, each replacing its bottom line at a
    // speaking pace (every 4.5 s: four states, then three), then a third
    // slide with nothing along the bottom.
    static DeckRecipe buildSlidesDeck(const char* name, const SlideLook& look);
    // Long slides (30 to 55 s) under subtitles that change every 2.5 to
    // 4.5 s; before some slide changes the speaker pauses for 9 to 12 s,
    // the last subtitle held or (with `vanishes`) none shown, as a subtitle
    // file's cues end.
    static DeckRecipe pausingSubtitlesDeck(const char* name, const SlideLook& look, bool vanishes);
    // Slides, one of them an exercise with a sixty-second countdown in its
    // lower third ("Time left 0:59" over a bar that shrinks every second).
    static DeckRecipe countdownDeck(const char* name, const SlideLook& look);
    // Text slides cut with shots of a full-frame camera of the speaker (the
    // camera swaying slowly over a room, or hand-held and shaking, the
    // speaker in front) between them; the third slide comes again after a
    // cut.
    static DeckRecipe cameraCutDeck(const char* name, const SlideLook& look, double cameraSeconds, bool handHeld);
    // A slide whose lines are emphasised one step at a time: recoloured
    // from its ink to the colour, then one of them back.
    static DeckRecipe recolourDeck(const char* name, const SlideLook& look, const QColor& emphasis);
    // How burned-in captions look and where they show.
    enum class CaptionStyle {
        boxAtBottom,      // white on a dark box, one line at the bottom
        outlinedAtBottom, // yellow with a black outline, no box, two lines
        boxAtTop,         // white on a dark box, one line at the top
        // White on a dark box of one line or two, as the caption needs,
        // standing on the bottom edge (at 1280 × 720 a box of two lines
        // stands from 600 to 694) or hanging from the top edge.
        linesInBoxAtBottom,
        linesInBoxAtTop,
        outlinedAtTop, // yellow with a black outline, no box, two lines
    };
    // Text slides under burned-in captions that change every two seconds,
    // the first time a second after the first slide when shifted (and so
    // a second after each slide comes); with `lineAdded`, the third slide
    // gains a line in the captions' band while they go on.
    static DeckRecipe captionDeck(const char* name, const SlideLook& look, CaptionStyle style, bool lineAdded, bool shifted = false);
    // Text slides under captions of about twelve words that change every
    // `fastestSeconds` to `slowestSeconds`, in an uneven order,
    // independently of the slides: six slides of twelve seconds, or as many
    // slides of `shortestSlideSeconds` to `longestSlideSeconds` as fill
    // forty-eight seconds.
    static DeckRecipe paceCaptionDeck(const char* name, const SlideLook& look, CaptionStyle style, double fastestSeconds, double slowestSeconds,
                                      double shortestSlideSeconds = 12, double longestSlideSeconds = 12);
    // Text slides of 10 to 14 s under subtitles in a box at the bottom that
    // change every 2.5 to 4.5 s, independently of the slides (the first
    // `slideCount` of twelve). Each slide dissolves into the next over
    // `dissolveSeconds`, centred on the change, as presentation programs
    // do (0: a cut); the subtitles stay sharp over the dissolve.
    static DeckRecipe dissolvingSlidesDeck(const char* name, const SlideLook& look, int slideCount, double dissolveSeconds);
    // Six text slides, each of which shows a one-line take-away box across
    // its lower third 4 to 6 s after it comes, the next slide following five
    // seconds after the box.
    static DeckRecipe takeAwayDeck(const char* name, const SlideLook& look);
    // Three text slides whose three bullets in the lower third come one at
    // a time, each faded in over a second, as the slides are.
    static DeckRecipe fadingBulletsDeck(const char* name, const SlideLook& look);
    // Two text slides under captions that change every two seconds but
    // pause for ten after the fifth in the first slide: the last caption
    // held, or (with `vanishes`) none shown.
    static DeckRecipe pausingCaptionDeck(const char* name, const SlideLook& look, bool vanishes);
    // A code editor in which lines are typed a character at a time, with a
    // blinking caret; each group of lines then holds for seconds.
    enum class EditorTheme {
        dark,  // light text and caret on a dark ground
        light, // dark text and caret on a white ground
    };
    enum class Caret { bar, block, underline };
    // With slowestCharacterSeconds, each character takes between the two
    // (a typist of uneven pace).
    static DeckRecipe typingDeck(const char* name, double characterSeconds = 0.1, EditorTheme theme = EditorTheme::dark, Caret caret = Caret::bar,
                                 double slowestCharacterSeconds = 0);
    // Four lines of a function typed into an empty editor drawn at
    // 1280 × 720 (25 frames a second), each held four seconds, a
    // character every `characterSeconds` to `slowestCharacterSeconds`;
    // the status line tells the caret's place as it goes.
    static DeckRecipe sharpTypingDeck(const char* name, Caret caret, double characterSeconds, double slowestCharacterSeconds);
    // A terminal in which a command is typed that downloads a package, its
    // progress bar drawn over four seconds, then another command; each
    // finished state holds five seconds.
    static DeckRecipe terminalDeck(const char* name);
    // A filmed whiteboard written on in bursts (a stroke step every
    // `stepSeconds`, about twenty-five steps an item), each item held
    // `restSeconds`, the marker resting on the board or taken away.
    static DeckRecipe whiteboardDeck(const char* name, double stepSeconds = 0.1, double restSeconds = 8);
};

} // namespace vellumark::test
