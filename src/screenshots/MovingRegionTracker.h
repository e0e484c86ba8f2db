#pragma once

#include <QSize>

#include <cstdint>
#include <vector>

namespace vellumark {

class RenderingComparison;

// Follows, from one decoded sample to the next, which parts of the picture
// keep moving: an embedded animation or video, a speaker's inset, a pointer,
// a presenter walking in front of the slide. The scan leaves them out of its
// settle test and its change measure, so that the rest of the slide decides.
//
// The picture is cut into the comparison's blocks. A block is active in a
// step when it changed noticeably since the sample before. Motion is
// activity that goes on: a block is moving when activity near it has gone on
// for longer than a slide's transition lasts (movingSteps steps one after
// the other), or when it became active next to a block that was active the
// step before and is no longer (something travelling: a walking presenter,
// a bouncing ball). A fade from one slide to the next changes the same
// blocks in two or three steps and leaves none, so it is no motion. The
// blocks something travelling came from are moving too, and a moving block
// stays so for holdSteps steps after its last motion (a presenter who stops
// walking, a pause in an animation). The moving region is the moving blocks
// and their neighbours.
class MovingRegionTracker
{
public:
    static constexpr int movingSteps = 4;
    static constexpr int holdSteps = 4;
    // How far (in blocks) activity counts as going on from one step to the
    // next, or as travelling.
    static constexpr int reachBlocks = 2;

    // Takes the next decoded sample's rendering (smoothed, as comparisons
    // take it) and compares it with the one before. Returns the share of
    // the picture outside the region that was moving before this sample
    // that changed since that one (1 for the first sample).
    double add(const std::vector<uint8_t>& rendering, QSize size, uint8_t threshold);

    // Copies the moving blocks of the rendering into the picture (both of
    // the size): a picture that later samples are compared with takes over
    // what keeps moving as it is now, so that once it stops (a presenter
    // standing still, a pointer at rest) it is part of that picture.
    static void takeOverMovingBlocks(std::vector<uint8_t>& picture, const std::vector<uint8_t>& rendering, QSize size,
                                     const std::vector<uint8_t>& movingBlocks);

    // One byte per block of RenderingComparison::blockSize, set where the
    // picture keeps moving; empty before the second sample.
    const std::vector<uint8_t>& movingBlocks() const { return m_moving; }

private:
    void follow(const RenderingComparison& withPrevious);

    std::vector<uint8_t> m_previousRendering;
    QSize m_size;
    int m_step = 0;
    // Per block: how many steps one after the other activity has gone on
    // around it, up to this step.
    std::vector<int> m_activeRun;
    std::vector<int> m_lastMotionStep;
    // The active blocks of the step before.
    std::vector<uint8_t> m_activeBefore;
    std::vector<uint8_t> m_moving;
};

} // namespace vellumark
