#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

namespace vellumark {

// Where the content of two grey renderings of the same size differs, as a
// camera filming a projection would show it: the later rendering is first
// moved back by the small shift that matches it best with the first (a
// trembling tripod, a nudged camera: up to a few pixels), and its brightness
// and contrast are matched to the first's (a camera's exposure swinging,
// flicker). A pixel then counts as changed when its grey level differs from
// the other's by more than the threshold and also lies outside the range of
// the other's levels around it, so that the remaining part of a pixel of
// shift, blur and compression around the edges of letters do not count, while
// a stroke that appears, goes or moves further does.
//
// Counts are kept per block of blockSize × blockSize pixels and can be asked
// for any rectangle, so that a change is found where it happens (one edited
// line of a listing is a small share of the picture but not of its line).
class RenderingComparison
{
public:
    static constexpr int blockSize = 20;
    // A block with at least this many changed pixels (8 % of it) shows a
    // change worth noticing: a letter edited in a line of small text changes
    // about 60, a trembling camera's noise stays under 20.
    static constexpr int noticeablePixels = 32;

    // The rendering as comparisons take it: smoothed over a pixel's
    // neighbours ([1 2 1] both ways), so that thin strokes split between two
    // pixels by a part of a pixel of shift keep their darkness in both.
    static std::vector<uint8_t> smoothed(const std::vector<uint8_t>& pixels, QSize size);

    // Both renderings (smoothed) have size.width() × size.height() bytes,
    // rows from the top; otherwise every pixel counts as changed.
    RenderingComparison(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, QSize size, uint8_t threshold);

    QSize size() const { return m_size; }
    // How far the second rendering's content lies from the first's.
    QPoint shift() const { return m_shift; }
    int changedCount() const { return m_changedCount; }
    double changedShare() const;
    // Changed pixels within the rectangle (clipped to the picture).
    int changedCount(const QRect& area) const;
    bool isChanged(int x, int y) const { return m_changed[size_t(y) * size_t(m_size.width()) + size_t(x)] != 0; }

    // Blocks, row by row from the top left; the last row and column may be
    // smaller.
    static int blockColumns(QSize size);
    static int blockRows(QSize size);
    static int blockCount(QSize size);
    static QRect blockRect(QSize size, int block);
    static int blockAt(QSize size, QPoint pixel);
    int blockCount() const { return m_blockColumns * m_blockRows; }
    int blockChangedCount(int block) const { return m_blockCounts[size_t(block)]; }
    QRect blockRect(int block) const { return blockRect(m_size, block); }
    // A block that shows a noticeable change, among those not set in the
    // mask (one byte per block; an empty mask sets none).
    bool hasNoticeableChange(const std::vector<uint8_t>& excludedBlocks = {}) const;
    // The most changed pixels in one block.
    int largestBlockChangedCount() const;
    // The share of the pixels outside the blocks set in the mask that
    // changed (0 when the mask sets every block).
    double changedShareOutside(const std::vector<uint8_t>& excludedBlocks) const;

    // The largest shift looked for, in pixels, for renderings of the size:
    // 4 at 640 × 360.
    static int maximumShift(QSize size);

private:
    void estimateShift(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second);
    void estimateLevels(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second);
    void markChanges(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, uint8_t threshold);
    void markEverything();

    QSize m_size;
    QPoint m_shift;
    double m_gain = 1;
    double m_offset = 0;
    std::vector<uint8_t> m_changed;
    int m_changedCount = 0;
    int m_blockColumns = 0;
    int m_blockRows = 0;
    std::vector<int> m_blockCounts;
};

} // namespace vellumark
