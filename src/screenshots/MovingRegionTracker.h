#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <optional>
#include <vector>

namespace vellumark {

class RenderingComparison;

// Follows, from one decoded sample to the next, what moves over the picture
// and what moving things brought: an embedded animation or video, a
// speaker's inset, a pointer or laser dot, a presenter walking in front of
// the slide. The scan leaves those parts out of its comparisons, so that the
// rest of the slide decides; what a change leaves behind once it has passed
// (typed or written text) is the slide's own.
//
// The picture is cut into the comparison's blocks. A block is active in a
// step when it changed noticeably since the sample before. Motion is
// activity that goes on (movingSteps steps one after the other near a block:
// an animation, a speaker's inset), something large that travels (a block
// becomes active next to one that was active the step before and is no
// longer: a presenter walking), or a small thing that moved: in one step it
// left one place and is found at another, shifted, a pointer that glides or
// jumps between two samples. A fade or a cut changes the same blocks in one
// to three steps and leaves nothing moving. A moving block stays so for
// holdSteps steps after its last motion; the moving region is the moving
// blocks and their neighbours.
//
// A small thing that moved is present where it arrived until it leaves
// again, however long it rests (a pointer at rest over a word), and so is a
// large one wherever it passed (a presenter standing in front of the text,
// also while swaying a little). What changed in place and stopped (an
// animation on its last picture) is the picture's own.
// To tell where a small thing is, the tracker keeps the picture as it was
// before anything moved over it (each block as it was once it had been
// still for backgroundSteps steps with nothing on it): a place that shows
// that again was left; one that showed it before the step and no longer does
// is where the thing arrived; one that showed neither is where the thing
// left something of its own behind (a marker that writes).
class MovingRegionTracker
{
public:
    static constexpr int movingSteps = 4;
    static constexpr int holdSteps = 4;
    // How far (in blocks) activity counts as going on from one step to the
    // next, or as travelling.
    static constexpr int reachBlocks = 2;
    // A block with at least this many changed pixels was touched by a
    // change: the edge of a pointer, a thin stroke.
    static constexpr int touchedPixels = 8;
    // What changes in one step as one connected region of at most
    // thingBlocks blocks may be a thing that jumps over the slide (a
    // pointer, a laser dot); regions of more than smallRegionBlocks are
    // presenters, pages, slides.
    static constexpr int thingBlocks = 9;
    static constexpr int smallRegionBlocks = 24;
    // A small thing that moved is found again shifted by at least this
    // many pixels, and its shifted picture explains at least this share of
    // the change.
    static constexpr int smallestShiftPixels = 4;
    // Of the smaller of the two shapes, this share lies on the other.
    static constexpr double sameShapeShare = 0.6;
    static constexpr double explainedShare = 0.6;
    // A picture with a level that this share of its pixels show has a
    // ground (a slide) that things stand out from.
    static constexpr double groundShare = 0.3;
    // A thing's look is kept when it fits in this many pixels each way, and
    // it is found again where its pixels differ by at most this much on
    // average (a laser dot's glow over other words than where it was learnt
    // differs by about 15, a place without it by about 40).
    static constexpr int largestThingPixels = 60;
    static constexpr double foundDifference = 16.0;
    // A region where the thing is found is its doing when at least this
    // share of its change lies on the thing, now or before.
    static constexpr double onThingShare = 0.8;
    // A step in which more than this share of the blocks changed is a cut,
    // a fade or a zoom of the whole picture: nothing in it moves over the
    // slide.
    static constexpr double wholePictureShare = 0.3;
    // Such a step after one in which more than fullFrameMotionShare of the
    // blocks moved or showed moving things, changing more than replacedShare
    // of the pixels outside them, is a cut away from what moved (a slide
    // after a camera): the picture that moved is no longer there. A camera
    // that sways slowly is known to move in a little under half the blocks
    // by the end of a short shot.
    static constexpr double fullFrameMotionShare = 0.4;
    static constexpr double replacedShare = 0.3;
    // A large region of change across at least this share of the picture's
    // width, or over this share of its area, is a page scrolled or a
    // picture panned, not a thing moving over it.
    static constexpr double sweepingShare = 0.6;
    static constexpr double sweepingAreaShare = 0.25;
    // A block where motion stopped whose changes from the picture before
    // lie inside changed areas for at least this share (a presenter's
    // body) shows a thing at rest, not strokes written.
    static constexpr double solidShare = 0.25;
    // Pairs of things are looked for among this many small regions.
    static constexpr size_t maximumThings = 12;
    static constexpr int backgroundSteps = 3;
    // Two things that changed places show, each where the other was, what
    // the other showed, all their pixels differing by at most this much on
    // average.
    static constexpr double swappedDifference = 4.0;
    // A thing at most this wide and three times as high is a text caret.
    // So is a block as wide as a character at most and half as high again,
    // or a line under one, of at most underlineCaretPixels, that fill
    // their box (caretFilledShare of it).
    static constexpr int caretWidthPixels = 6;
    static constexpr int caretCellPixels = 14;
    static constexpr int underlineCaretPixels = 4;
    static constexpr double caretFilledShare = 0.85;
    // A line being typed changes at most this many block rows.
    static constexpr int typedLineBlocks = 2;

    // Takes the next decoded sample's rendering (smoothed, as comparisons
    // take it) and compares it with the one before. Returns the share of
    // the picture outside the region that was moving before this sample
    // (and outside what moving things brought) that changed since that one
    // (1 for the first sample).
    double add(const std::vector<uint8_t>& rendering, QSize size, uint8_t threshold);

    // One byte per block of RenderingComparison::blockSize, set where the
    // picture keeps moving or shows something a moving thing brought;
    // empty before the second sample.
    const std::vector<uint8_t>& movingBlocks() const { return m_excluded; }
    // Whether the last sample changed other than by what moves: a cut, an
    // edit, a line typed, strokes written (also once what wrote them has
    // moved on or stopped moving).
    bool changedOutsideMotion() const { return m_changedOutsideMotion; }
    // One byte per block, set where a thing that had moved there left in
    // the last sample: the picture shows what it hid.
    const std::vector<uint8_t>& vacatedBlocks() const { return m_vacated; }
    // One byte per block, set where the last sample changed by at least
    // touchedPixels since the one before.
    const std::vector<uint8_t>& touchedBlocks() const { return m_touched; }
    // Whether a text caret moved in the last sample, along its line or to
    // another, or a line of text grew further along it where the caret was
    // not seen: typing goes on, also while only spaces are typed.
    bool typing() const { return m_typing; }

private:
    struct Region
    {
        std::vector<int> blocks;
        bool large = false;
        // Large and across most of the picture's width.
        bool sweeping = false;
    };

    enum class Cut { none, replacesMotion };
    void follow(const RenderingComparison& withPrevious, const std::vector<uint8_t>& previous, const std::vector<uint8_t>& current, uint8_t threshold,
                Cut cut);
    std::vector<Region> touchedRegions(const std::vector<uint8_t>& touched) const;
    // What lies behind a thing: a slide's ground, where the picture has one,
    // and the picture as it was, where known.
    struct Behind
    {
        int ground = 0;
        bool hasGround = false;
        bool asItWas = true;
        bool groundTried = false;
    };
    // Pixels of a thing: changed since the previous sample, and in the
    // picture given standing out from what lies behind.
    struct ThingPixels
    {
        std::vector<QPoint> pixels;
        QPointF centre;
    };
    struct ThingPixel
    {
        QPoint place;
        uint8_t level = 0;
    };
    // A thing's look: its pixels within its box.
    struct Thing
    {
        std::vector<ThingPixel> pixels;
        QSize size;
    };
    Behind behind(const std::vector<uint8_t>& previous) const;
    // Keeps the look of the thing that arrived at the blocks.
    void learnThing(const RenderingComparison& withPrevious, const std::vector<uint8_t>& current, const Behind& behindThing, const std::vector<int>& blocks);
    // Whether the picture shows the thing last learnt within the blocks.
    bool foundIn(const std::vector<uint8_t>& picture, const std::vector<int>& blocks) const;
    // Where the picture shows the thing last learnt within the area.
    std::optional<QRect> placeOfThing(const std::vector<uint8_t>& picture, const QRect& area) const;
    std::optional<QRect> placeOf(const Thing& thing, const std::vector<uint8_t>& picture, const QRect& area) const;
    ThingPixels thingPixels(const RenderingComparison& withPrevious, const std::vector<uint8_t>& picture, const Behind& behindThing,
                            const std::vector<int>& blocks) const;
    // The shift by which the thing the previous sample showed at the blocks
    // `from` is found at the blocks `to` in this sample: the same shape,
    // shifted by at least smallestShiftPixels, and the same picture. None
    // when there is no such shift. `from` and `to` may be the same blocks: a
    // thing that moved less than its size.
    // When `thingNow` is given, it receives the box of the thing's shape
    // as found in this sample (without what else changed around it) and
    // how many pixels of the shape lie in it.
    struct Shape
    {
        QRect box;
        int pixels = 0;
    };
    std::optional<QPoint> shiftOfThing(const RenderingComparison& withPrevious, const std::vector<uint8_t>& previous, const std::vector<uint8_t>& current,
                                       const Behind& behindThing, const std::vector<int>& from, const std::vector<int>& to,
                                       Shape* thingNow = nullptr) const;
    void learnBackground(const std::vector<uint8_t>& current, int block);
    // Whether all the pixels of the blocks in the previous sample show
    // in this one at the shift.
    bool swappedPixels(const std::vector<uint8_t>& previous, const std::vector<uint8_t>& current, const std::vector<int>& blocks, QPoint shift) const;
    // Whether a thing of this size, of which this many pixels stand out, is
    // a text caret: an upright bar, a block, a line under a character.
    static bool isCaret(QSize size, int pixels);
    // Whether the changes of the block from the picture before form areas
    // rather than strokes.
    static bool isSolid(const RenderingComparison& sinceBackground, int block);
    // Marks the blocks a thing that jumped arrived at and those it left.
    void followJump(const RenderingComparison& withPrevious, const std::vector<int>& from, const std::vector<int>& to, std::vector<uint8_t>& arrived,
                    std::vector<uint8_t>& left) const;

    std::vector<uint8_t> m_previousRendering;
    QSize m_size;
    int m_step = 0;
    // Per block: how many steps one after the other activity has gone on
    // around it, up to this step.
    std::vector<int> m_activeRun;
    std::vector<int> m_lastMotionStep;
    std::vector<int> m_lastActiveStep;
    std::vector<int> m_lastJumpStep;
    // Per block: the last step something came to it from elsewhere.
    std::vector<int> m_lastTravelStep;
    // Per block: whether it was active, one bit per step, the last step in
    // the lowest bit.
    std::vector<uint8_t> m_activeHistory;
    // The active blocks of the step before.
    std::vector<uint8_t> m_activeBefore;
    std::vector<uint8_t> m_moving;
    // Where a thing that moved is (or a large one passed), and where such a
    // thing at rest fills the block.
    std::vector<uint8_t> m_present;
    std::vector<uint8_t> m_solid;
    // The picture with nothing moving over it, where known.
    std::vector<uint8_t> m_background;
    std::vector<uint8_t> m_backgroundKnown;
    std::vector<int> m_stillSteps;
    std::vector<uint8_t> m_excluded;
    std::vector<uint8_t> m_vacated;
    std::vector<uint8_t> m_touched;
    // The last small thing that jumped, as it looked where it arrived.
    std::optional<Thing> m_thing;
    // The look of the last thing learnt that was a text caret.
    std::optional<Thing> m_caret;
    // Where the last step changed one line of the picture in place.
    std::optional<QRect> m_lineChange;
    bool m_changedOutsideMotion = true;
    bool m_typing = false;
};

} // namespace vellumark
