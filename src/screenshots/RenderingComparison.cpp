#include "RenderingComparison.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace vellumark {

namespace {

// Differences of neighbouring sums of columns (or rows): the edges of the
// picture across one direction, free of its overall brightness.
std::vector<double> edgeProfile(const std::vector<uint8_t>& pixels, int width, int height, bool alongColumns)
{
    const int length = alongColumns ? width : height;
    std::vector<double> sums(size_t(length), 0.0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + size_t(y) * size_t(width);
        if (alongColumns) {
            for (int x = 0; x < width; ++x)
                sums[size_t(x)] += row[x];
        } else {
            int sum = 0;
            for (int x = 0; x < width; ++x)
                sum += row[x];
            sums[size_t(y)] = sum;
        }
    }
    std::vector<double> edges(size_t(std::max(0, length - 1)));
    for (size_t index = 0; index + 1 < sums.size(); ++index)
        edges[index] = sums[index + 1] - sums[index];
    return edges;
}

// The shift within ±limit at which the second profile matches the first
// best (normalised correlation); 0 unless another shift matches clearly
// better, and 0 for profiles without edges.
int bestShift(const std::vector<double>& first, const std::vector<double>& second, int limit)
{
    const int length = int(first.size());
    if (length <= 2 * limit + 2)
        return 0;
    auto correlation = [&](int shift) {
        double product = 0;
        double firstEnergy = 0;
        double secondEnergy = 0;
        for (int index = limit; index < length - limit; ++index) {
            const double a = first[size_t(index)];
            const double b = second[size_t(index + shift)];
            product += a * b;
            firstEnergy += a * a;
            secondEnergy += b * b;
        }
        if (firstEnergy <= 0 || secondEnergy <= 0)
            return 0.0;
        return product / std::sqrt(firstEnergy * secondEnergy);
    };
    const double atZero = correlation(0);
    int best = 0;
    double bestValue = atZero;
    for (int shift = -limit; shift <= limit; ++shift) {
        if (shift == 0)
            continue;
        const double value = correlation(shift);
        if (value > bestValue) {
            bestValue = value;
            best = shift;
        }
    }
    // Profiles without clear edges, or a shift hardly better than none.
    if (bestValue < 0.3 || bestValue - atZero < 0.02)
        return 0;
    return best;
}

uint8_t clampLevel(double value)
{
    return uint8_t(std::clamp(int(std::lround(value)), 0, 255));
}

} // namespace

RenderingComparison::RenderingComparison(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, QSize size, uint8_t threshold)
    : m_size(size)
{
    const size_t pixelCount = size_t(std::max(0, size.width())) * size_t(std::max(0, size.height()));
    m_blockColumns = blockColumns(size);
    m_blockRows = blockRows(size);
    m_blockCounts.assign(size_t(m_blockColumns * m_blockRows), 0);
    m_changed.assign(pixelCount, 0);
    if (pixelCount == 0 || first.size() != pixelCount || second.size() != pixelCount) {
        markEverything();
        return;
    }
    // Most pictures compared show the same as each other, unmoved: when
    // nothing noticeable changed without a shift or a change of levels,
    // there is nothing for them to explain.
    markChanges(first, second, threshold);
    if (!hasNoticeableChange())
        return;
    estimateShift(first, second);
    estimateLevels(first, second);
    if (m_shift.isNull() && m_gain == 1.0 && m_offset == 0.0)
        return;
    // The shift and levels found explain the picture better, or the edges
    // of something large that moved over it misled them (a presenter
    // swaying in front of the slide): the fewer changes win.
    std::vector<uint8_t> unshifted = std::move(m_changed);
    std::vector<int> unshiftedCounts = m_blockCounts;
    const int unshiftedCount = m_changedCount;
    m_changed.assign(unshifted.size(), 0);
    std::fill(m_blockCounts.begin(), m_blockCounts.end(), 0);
    m_changedCount = 0;
    markChanges(first, second, threshold);
    if (m_changedCount > unshiftedCount) {
        m_changed = std::move(unshifted);
        m_blockCounts = std::move(unshiftedCounts);
        m_changedCount = unshiftedCount;
        m_shift = QPoint();
        m_gain = 1;
        m_offset = 0;
    }
}

std::vector<uint8_t> RenderingComparison::smoothed(const std::vector<uint8_t>& pixels, QSize size)
{
    const int width = size.width();
    const int height = size.height();
    if (width < 2 || height < 2 || pixels.size() != size_t(width) * size_t(height))
        return pixels;
    // Across each row, the ends repeating their pixel, then down the
    // columns the same way.
    std::vector<uint16_t> across(pixels.size());
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + size_t(y) * size_t(width);
        uint16_t* out = across.data() + size_t(y) * size_t(width);
        out[0] = uint16_t(3 * row[0] + row[1]);
        for (int x = 1; x < width - 1; ++x)
            out[x] = uint16_t(row[x - 1] + 2 * row[x] + row[x + 1]);
        out[width - 1] = uint16_t(row[width - 2] + 3 * row[width - 1]);
    }
    std::vector<uint8_t> result(pixels.size());
    for (int y = 0; y < height; ++y) {
        const uint16_t* above = across.data() + size_t(std::max(0, y - 1)) * size_t(width);
        const uint16_t* row = across.data() + size_t(y) * size_t(width);
        const uint16_t* below = across.data() + size_t(std::min(height - 1, y + 1)) * size_t(width);
        uint8_t* out = result.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            out[x] = uint8_t((above[x] + 2 * row[x] + below[x] + 8) >> 4);
    }
    return result;
}

int RenderingComparison::maximumShift(QSize size)
{
    return std::max(1, int(std::lround(size.width() / 160.0)));
}

double RenderingComparison::changedShare() const
{
    const double total = double(m_size.width()) * double(m_size.height());
    return total > 0 ? double(m_changedCount) / total : 1.0;
}

int RenderingComparison::changedCount(const QRect& area) const
{
    const QRect clipped = area.intersected(QRect(QPoint(0, 0), m_size));
    int count = 0;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        const uint8_t* row = m_changed.data() + size_t(y) * size_t(m_size.width());
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += row[x];
    }
    return count;
}

int RenderingComparison::blockColumns(QSize size)
{
    return (std::max(0, size.width()) + blockSize - 1) / blockSize;
}

int RenderingComparison::blockRows(QSize size)
{
    return (std::max(0, size.height()) + blockSize - 1) / blockSize;
}

int RenderingComparison::blockCount(QSize size)
{
    return blockColumns(size) * blockRows(size);
}

QRect RenderingComparison::blockRect(QSize size, int block)
{
    const int columns = std::max(1, blockColumns(size));
    return QRect((block % columns) * blockSize, (block / columns) * blockSize, blockSize, blockSize).intersected(QRect(QPoint(0, 0), size));
}

int RenderingComparison::blockAt(QSize size, QPoint pixel)
{
    return (pixel.y() / blockSize) * blockColumns(size) + pixel.x() / blockSize;
}

bool RenderingComparison::hasNoticeableChange(const std::vector<uint8_t>& excludedBlocks) const
{
    for (int block = 0; block < blockCount(); ++block) {
        if (size_t(block) < excludedBlocks.size() && excludedBlocks[size_t(block)])
            continue;
        if (m_blockCounts[size_t(block)] >= noticeablePixels)
            return true;
    }
    return false;
}

int RenderingComparison::largestBlockChangedCount() const
{
    return m_blockCounts.empty() ? 0 : *std::max_element(m_blockCounts.begin(), m_blockCounts.end());
}

double RenderingComparison::changedShareOutside(const std::vector<uint8_t>& excludedBlocks) const
{
    int changed = 0;
    int pixels = 0;
    for (int block = 0; block < blockCount(); ++block) {
        if (size_t(block) < excludedBlocks.size() && excludedBlocks[size_t(block)])
            continue;
        const QRect rect = blockRect(block);
        changed += m_blockCounts[size_t(block)];
        pixels += rect.width() * rect.height();
    }
    return pixels > 0 ? double(changed) / double(pixels) : 0.0;
}

void RenderingComparison::markEverything()
{
    std::fill(m_changed.begin(), m_changed.end(), uint8_t(1));
    m_changedCount = int(m_changed.size());
    for (int block = 0; block < blockCount(); ++block) {
        const QRect rect = blockRect(block);
        m_blockCounts[size_t(block)] = rect.width() * rect.height();
    }
}

void RenderingComparison::estimateShift(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second)
{
    const int width = m_size.width();
    const int height = m_size.height();
    const int limit = maximumShift(m_size);
    m_shift.setX(bestShift(edgeProfile(first, width, height, true), edgeProfile(second, width, height, true), limit));
    m_shift.setY(bestShift(edgeProfile(first, width, height, false), edgeProfile(second, width, height, false), limit));
}

void RenderingComparison::estimateLevels(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second)
{
    // Mean levels of the blocks of both, the second's taken where its
    // content lies.
    const int width = m_size.width();
    const int height = m_size.height();
    std::vector<double> firstMeans;
    std::vector<double> secondMeans;
    for (int block = 0; block < blockCount(); ++block) {
        const QRect rect = blockRect(block);
        const QRect moved = rect.translated(m_shift);
        if (!QRect(0, 0, width, height).contains(moved))
            continue;
        int64_t firstSum = 0;
        int64_t secondSum = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const uint8_t* firstRow = first.data() + size_t(y) * size_t(width);
            const uint8_t* secondRow = second.data() + size_t(y + m_shift.y()) * size_t(width) + m_shift.x();
            for (int x = rect.left(); x <= rect.right(); ++x) {
                firstSum += firstRow[x];
                secondSum += secondRow[x];
            }
        }
        const double area = double(rect.width()) * double(rect.height());
        firstMeans.push_back(double(firstSum) / area);
        secondMeans.push_back(double(secondSum) / area);
    }
    const size_t count = firstMeans.size();
    if (count < 4)
        return;
    // Two candidate lines: the same contrast with the median offset, and
    // the slope most pairs of blocks agree on (the median of the slopes
    // between pairs) with its median offset. The one that more blocks lie
    // on wins, the same contrast on a tie: where a large part of the
    // picture changed, the slopes between pairs disagree.
    auto medianOffset = [&](double gain) {
        std::vector<double> offsets(count);
        for (size_t index = 0; index < count; ++index)
            offsets[index] = firstMeans[index] - gain * secondMeans[index];
        std::nth_element(offsets.begin(), offsets.begin() + ptrdiff_t(count / 2), offsets.end());
        return std::clamp(offsets[count / 2], -64.0, 64.0);
    };
    auto blocksOnLine = [&](double gain, double offset) {
        return std::count_if(firstMeans.begin(), firstMeans.end(), [&, index = size_t(0)](double mean) mutable {
            return std::abs(mean - gain * secondMeans[index++] - offset) <= 3.0;
        });
    };
    m_offset = medianOffset(1.0);
    std::vector<double> slopes;
    for (const size_t stride : {size_t(1), size_t(7), size_t(31), size_t(97), size_t(211)}) {
        for (size_t index = 0; index + stride < count; ++index) {
            const double secondSpan = secondMeans[index + stride] - secondMeans[index];
            if (std::abs(secondSpan) >= 16)
                slopes.push_back((firstMeans[index + stride] - firstMeans[index]) / secondSpan);
        }
    }
    if (slopes.size() < 16)
        return;
    std::nth_element(slopes.begin(), slopes.begin() + ptrdiff_t(slopes.size() / 2), slopes.end());
    const double gain = std::clamp(slopes[slopes.size() / 2], 0.75, 1.33);
    const double offset = medianOffset(gain);
    if (blocksOnLine(gain, offset) > blocksOnLine(1.0, m_offset)) {
        m_gain = gain;
        m_offset = offset;
    }
}

void RenderingComparison::markChanges(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, uint8_t threshold)
{
    const int width = m_size.width();
    const int height = m_size.height();
    std::array<uint8_t, 256> level{};
    std::array<uint8_t, 256> identity{};
    for (int value = 0; value < 256; ++value) {
        level[size_t(value)] = clampLevel(m_gain * value + m_offset);
        identity[size_t(value)] = uint8_t(value);
    }
    const int limit = threshold;
    // Whether the level lies outside the range of the picture's levels
    // (mapped) around the pixel, give or take the threshold.
    auto outsideRange = [&](const std::vector<uint8_t>& picture, int centreX, int centreY, int value, const std::array<uint8_t, 256>& map) {
        int low = 255;
        int high = 0;
        for (int row = std::max(0, centreY - 1); row <= std::min(height - 1, centreY + 1); ++row) {
            const uint8_t* neighbours = picture.data() + size_t(row) * size_t(width);
            for (int column = std::max(0, centreX - 1); column <= std::min(width - 1, centreX + 1); ++column) {
                low = std::min(low, int(map[neighbours[column]]));
                high = std::max(high, int(map[neighbours[column]]));
            }
        }
        return value < low - limit || value > high + limit;
    };
    const int shiftX = m_shift.x();
    const int shiftY = m_shift.y();
    for (int y = 0; y < height; ++y) {
        const int secondY = y + shiftY;
        if (secondY < 0 || secondY >= height)
            continue;
        const uint8_t* firstRow = first.data() + size_t(y) * size_t(width);
        const uint8_t* secondRow = second.data() + size_t(secondY) * size_t(width);
        uint8_t* changedRow = m_changed.data() + size_t(y) * size_t(width);
        const int xStart = std::max(0, -shiftX);
        const int xEnd = std::min(width, width - shiftX);
        for (int x = xStart; x < xEnd; ++x) {
            const int a = firstRow[x];
            const int b = level[secondRow[x + shiftX]];
            if (std::abs(a - b) <= limit)
                continue;
            // The range of the second's levels around its pixel, and of the
            // first's around its own: a level within either range (give or
            // take the threshold) is what a part of a pixel of shift or blur
            // makes of an edge.
            const bool changed = outsideRange(second, x + shiftX, secondY, a, level) || outsideRange(first, x, y, b, identity);
            if (changed) {
                changedRow[x] = 1;
                ++m_changedCount;
                ++m_blockCounts[size_t((y / blockSize) * m_blockColumns + x / blockSize)];
            }
        }
    }
}

} // namespace vellumark
