#include "MovingRegionTracker.h"

#include "screenshots/RenderingComparison.h"

#include <algorithm>
#include <limits>

namespace vellumark {

double MovingRegionTracker::add(const std::vector<uint8_t>& rendering, QSize size, uint8_t threshold)
{
    if (m_previousRendering.empty() || size != m_size) {
        m_previousRendering = rendering;
        m_size = size;
        const size_t blocks = size_t(std::max(0, RenderingComparison::blockCount(size)));
        m_activeRun.assign(blocks, 0);
        m_lastMotionStep.assign(blocks, std::numeric_limits<int>::min() / 2);
        m_activeBefore.clear();
        m_moving.clear();
        m_step = 0;
        return 1.0;
    }
    const RenderingComparison withPrevious(m_previousRendering, rendering, size, threshold);
    // What only starts moving now (a page being scrolled, a ball thrown)
    // is a change of the picture still.
    const double changedShare = withPrevious.changedShareOutside(m_moving);
    follow(withPrevious);
    m_previousRendering = rendering;
    return changedShare;
}

void MovingRegionTracker::takeOverMovingBlocks(std::vector<uint8_t>& picture, const std::vector<uint8_t>& rendering, QSize size,
                                               const std::vector<uint8_t>& movingBlocks)
{
    if (picture.size() != rendering.size() || rendering.size() != size_t(std::max(0, size.width())) * size_t(std::max(0, size.height())))
        return;
    const int blocks = std::min(RenderingComparison::blockCount(size), int(movingBlocks.size()));
    for (int block = 0; block < blocks; ++block) {
        if (!movingBlocks[size_t(block)])
            continue;
        const QRect rect = RenderingComparison::blockRect(size, block);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const size_t start = size_t(y) * size_t(size.width()) + size_t(rect.left());
            std::copy_n(rendering.begin() + ptrdiff_t(start), rect.width(), picture.begin() + ptrdiff_t(start));
        }
    }
}

void MovingRegionTracker::follow(const RenderingComparison& withPrevious)
{
    ++m_step;
    const size_t blocks = m_activeRun.size();
    std::vector<uint8_t> active(blocks, 0);
    for (size_t block = 0; block < blocks; ++block)
        active[block] = withPrevious.blockChangedCount(int(block)) >= RenderingComparison::noticeablePixels;
    if (m_activeBefore.size() != blocks)
        m_activeBefore.assign(blocks, 0);
    const std::vector<uint8_t>& activeBefore = m_activeBefore;

    const int columns = RenderingComparison::blockColumns(m_size);
    const int rows = RenderingComparison::blockRows(m_size);
    auto near = [&](int block, int reach, const auto& visit) {
        const int column = block % columns;
        const int row = block / columns;
        for (int y = std::max(0, row - reach); y <= std::min(rows - 1, row + reach); ++y) {
            for (int x = std::max(0, column - reach); x <= std::min(columns - 1, column + reach); ++x)
                visit(y * columns + x);
        }
    };

    std::vector<int> run(blocks, 0);
    for (size_t block = 0; block < blocks; ++block) {
        if (!active[block])
            continue;
        int longest = 0;
        bool travelled = false;
        near(int(block), reachBlocks, [&](int other) {
            if (activeBefore[size_t(other)])
                longest = std::max(longest, m_activeRun[size_t(other)]);
        });
        if (!activeBefore[block]) {
            // Something came here from next door, and left a place there.
            bool cameFrom = false;
            bool left = false;
            near(int(block), reachBlocks, [&](int other) {
                cameFrom = cameFrom || activeBefore[size_t(other)];
                left = left || (activeBefore[size_t(other)] && !active[size_t(other)]);
            });
            travelled = cameFrom && left;
        }
        run[block] = longest + 1;
        if (run[block] < movingSteps && !travelled)
            continue;
        // Moving, and so are the blocks something travelling came from.
        m_lastMotionStep[block] = m_step;
        if (travelled) {
            near(int(block), reachBlocks, [&](int other) {
                if (activeBefore[size_t(other)])
                    m_lastMotionStep[size_t(other)] = m_step;
            });
        }
    }
    m_activeRun = std::move(run);
    m_activeBefore = std::move(active);

    m_moving.assign(blocks, 0);
    for (size_t block = 0; block < blocks; ++block) {
        if (m_step - m_lastMotionStep[block] > holdSteps)
            continue;
        near(int(block), 1, [&](int other) { m_moving[size_t(other)] = 1; });
    }
}

} // namespace vellumark
