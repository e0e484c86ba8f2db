#include "MovingRegionTracker.h"

#include "screenshots/RenderingComparison.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace vellumark {

double MovingRegionTracker::add(const std::vector<uint8_t>& rendering, QSize size, uint8_t threshold)
{
    if (m_previousRendering.empty() || size != m_size) {
        m_previousRendering = rendering;
        m_size = size;
        const size_t blocks = size_t(std::max(0, RenderingComparison::blockCount(size)));
        m_activeRun.assign(blocks, 0);
        m_lastMotionStep.assign(blocks, std::numeric_limits<int>::min() / 2);
        m_lastActiveStep.assign(blocks, std::numeric_limits<int>::min() / 2);
        m_lastJumpStep.assign(blocks, std::numeric_limits<int>::min() / 2);
        m_lastTravelStep.assign(blocks, std::numeric_limits<int>::min() / 2);
        m_solid.assign(blocks, 0);
        m_activeHistory.assign(blocks, 0);
        m_activeBefore.clear();
        m_moving.clear();
        m_present.assign(blocks, 0);
        m_background = rendering;
        m_backgroundKnown.assign(blocks, 0);
        m_stillSteps.assign(blocks, 0);
        m_excluded.clear();
        m_thing.reset();
        m_caret.reset();
        m_lineChange.reset();
        m_changedOutsideMotion = true;
        m_step = 0;
        return 1.0;
    }
    const RenderingComparison withPrevious(m_previousRendering, rendering, size, threshold);
    // What only starts moving now (a page being scrolled, a ball thrown)
    // is a change of the picture still.
    const double changedShare = withPrevious.changedShareOutside(m_excluded);
    const auto excludedCount = std::count(m_excluded.begin(), m_excluded.end(), 1);
    const bool replacedMotion = double(excludedCount) > fullFrameMotionShare * double(std::max<size_t>(1, m_excluded.size())) && changedShare > replacedShare;
    follow(withPrevious, m_previousRendering, rendering, threshold, replacedMotion ? Cut::replacesMotion : Cut::none);
    m_previousRendering = rendering;
    return changedShare;
}

std::vector<MovingRegionTracker::Region> MovingRegionTracker::touchedRegions(const std::vector<uint8_t>& touched) const
{
    const int columns = RenderingComparison::blockColumns(m_size);
    const int rows = RenderingComparison::blockRows(m_size);
    std::vector<Region> regions;
    std::vector<uint8_t> seen(touched.size(), 0);
    for (size_t start = 0; start < touched.size(); ++start) {
        if (!touched[start] || seen[start])
            continue;
        Region region;
        std::vector<int> open{int(start)};
        seen[start] = 1;
        while (!open.empty()) {
            const int block = open.back();
            open.pop_back();
            region.blocks.push_back(block);
            const int column = block % columns;
            const int row = block / columns;
            for (int y = std::max(0, row - 1); y <= std::min(rows - 1, row + 1); ++y) {
                for (int x = std::max(0, column - 1); x <= std::min(columns - 1, column + 1); ++x) {
                    const size_t other = size_t(y * columns + x);
                    if (touched[other] && !seen[other]) {
                        seen[other] = 1;
                        open.push_back(int(other));
                    }
                }
            }
        }
        region.large = int(region.blocks.size()) > smallRegionBlocks;
        int leftmost = columns;
        int rightmost = -1;
        for (const int block : region.blocks) {
            leftmost = std::min(leftmost, block % columns);
            rightmost = std::max(rightmost, block % columns);
        }
        region.sweeping = region.large
            && (rightmost - leftmost + 1 >= sweepingShare * columns || double(region.blocks.size()) >= sweepingAreaShare * double(touched.size()));
        regions.push_back(std::move(region));
    }
    return regions;
}

MovingRegionTracker::Behind MovingRegionTracker::behind(const std::vector<uint8_t>& previous) const
{
    // A slide has a ground most of its pixels show.
    std::array<int, 256> histogram{};
    for (const uint8_t level : previous)
        ++histogram[level];
    const auto most = std::max_element(histogram.begin(), histogram.end());
    Behind result;
    result.ground = int(most - histogram.begin());
    result.hasGround = double(*most) >= groundShare * double(previous.size());
    return result;
}

MovingRegionTracker::ThingPixels MovingRegionTracker::thingPixels(const RenderingComparison& withPrevious, const std::vector<uint8_t>& picture, const Behind& behindThing,
                                             const std::vector<int>& blocks) const
{
    ThingPixels result;
    const int width = m_size.width();
    double x = 0;
    double y = 0;
    for (const int block : blocks) {
        // Behind the thing: the picture as it was where known (text under a
        // pointer stands out from the ground too), else the ground.
        const bool known = behindThing.asItWas && m_backgroundKnown[size_t(block)] != 0;
        if (!behindThing.hasGround && !known)
            continue;
        const QRect rect = withPrevious.blockRect(block);
        for (int row = rect.top(); row <= rect.bottom(); ++row) {
            for (int column = rect.left(); column <= rect.right(); ++column) {
                if (!withPrevious.isChanged(column, row))
                    continue;
                const size_t index = size_t(row) * size_t(width) + size_t(column);
                const int level = known ? int(m_background[index]) : behindThing.ground;
                if (std::abs(int(picture[index]) - level) <= RenderingComparison::noticeablePixels)
                    continue;
                result.pixels.push_back(QPoint(column, row));
                x += column;
                y += row;
            }
        }
    }
    if (!result.pixels.empty())
        result.centre = QPointF(x / double(result.pixels.size()), y / double(result.pixels.size()));
    return result;
}

std::optional<QPoint> MovingRegionTracker::shiftOfThing(const RenderingComparison& withPrevious, const std::vector<uint8_t>& previous,
                                                       const std::vector<uint8_t>& current, const Behind& behindThing, const std::vector<int>& from,
                                                       const std::vector<int>& to, Shape* thingNow) const
{
    // The thing as the previous sample showed it at the place left, and as
    // this one shows it at the place reached: what stands out from the
    // picture as it was (text under a pointer does not), or, where a thing
    // stood still long enough to seem part of that picture, from the ground.
    if (behindThing.asItWas && behindThing.hasGround && !behindThing.groundTried) {
        Behind asItWas = behindThing;
        asItWas.groundTried = true;
        if (const std::optional<QPoint> shift = shiftOfThing(withPrevious, previous, current, asItWas, from, to, thingNow))
            return shift;
        asItWas.asItWas = false;
        return shiftOfThing(withPrevious, previous, current, asItWas, from, to, thingNow);
    }
    const ThingPixels before = thingPixels(withPrevious, previous, behindThing, from);
    const ThingPixels after = thingPixels(withPrevious, current, behindThing, to);
    if (before.pixels.size() < size_t(touchedPixels) || after.pixels.size() < size_t(touchedPixels))
        return std::nullopt;
    // Of a like size: a thing over text or a darker ground stands out less
    // (a laser dot's glow), so one may be a part of the other.
    const double sizeRatio = double(before.pixels.size()) / double(after.pixels.size());
    if (sizeRatio < 1.0 / 3.0 || sizeRatio > 3.0)
        return std::nullopt;
    std::vector<uint8_t> inAfter(size_t(m_size.width()) * size_t(m_size.height()), 0);
    for (const QPoint pixel : after.pixels)
        inAfter[size_t(pixel.y()) * size_t(m_size.width()) + size_t(pixel.x())] = 1;
    const QRect bounds(QPoint(0, 0), m_size);
    auto isAfter = [&](QPoint pixel) { return bounds.contains(pixel) && inAfter[size_t(pixel.y()) * size_t(m_size.width()) + size_t(pixel.x())]; };
    // The shift that lays the one shape best over the other.
    const QPoint guess = (after.centre - before.centre).toPoint();
    int bestOverlap = -1;
    QPoint best;
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            const QPoint shift = guess + QPoint(dx, dy);
            int overlap = 0;
            for (const QPoint pixel : before.pixels)
                overlap += isAfter(pixel + shift) ? 1 : 0;
            if (overlap > bestOverlap) {
                bestOverlap = overlap;
                best = shift;
            }
        }
    }
    if (std::abs(best.x()) + std::abs(best.y()) < smallestShiftPixels)
        return std::nullopt;
    const bool beforeSmaller = before.pixels.size() <= after.pixels.size();
    if (double(bestOverlap) < sameShapeShare * double(beforeSmaller ? before.pixels.size() : after.pixels.size()))
        return std::nullopt;
    // And the same picture: what the previous sample showed there, this one
    // shows shifted (over the smaller of the two shapes).
    const int width = m_size.width();
    auto at = [width](const std::vector<uint8_t>& picture, QPoint pixel) { return int(picture[size_t(pixel.y()) * size_t(width) + size_t(pixel.x())]); };
    int64_t unmoved = 0;
    int64_t moved = 0;
    for (const QPoint pixel : beforeSmaller ? before.pixels : after.pixels) {
        const QPoint other = beforeSmaller ? pixel + best : pixel - best;
        unmoved += std::abs(at(previous, pixel) - at(current, pixel));
        moved += bounds.contains(other) ? std::abs(beforeSmaller ? at(previous, pixel) - at(current, other) : at(current, pixel) - at(previous, other)) : 255;
    }
    if (double(moved) > (1.0 - explainedShare) * double(unmoved))
        return std::nullopt;
    if (thingNow) {
        // The shape shifted, where this sample shows it (a character typed
        // where a caret stood is not the caret).
        std::vector<uint8_t> onShape(inAfter.size(), 0);
        for (const QPoint pixel : before.pixels) {
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const QPoint place = pixel + best + QPoint(dx, dy);
                    if (bounds.contains(place))
                        onShape[size_t(place.y()) * size_t(width) + size_t(place.x())] = 1;
                }
            }
        }
        *thingNow = Shape();
        for (const QPoint pixel : after.pixels) {
            if (onShape[size_t(pixel.y()) * size_t(width) + size_t(pixel.x())]) {
                thingNow->box = thingNow->box.united(QRect(pixel, QSize(1, 1)));
                ++thingNow->pixels;
            }
        }
    }
    return best;
}

void MovingRegionTracker::learnThing(const RenderingComparison& withPrevious, const std::vector<uint8_t>& current, const Behind& behindThing,
                                     const std::vector<int>& blocks)
{
    Behind asItWas = behindThing;
    asItWas.groundTried = true;
    ThingPixels pixels = thingPixels(withPrevious, current, asItWas, blocks);
    if (pixels.pixels.size() < size_t(touchedPixels)) {
        asItWas.asItWas = false;
        pixels = thingPixels(withPrevious, current, asItWas, blocks);
    }
    if (pixels.pixels.size() < size_t(touchedPixels))
        return;
    QRect box;
    for (const QPoint pixel : pixels.pixels)
        box = box.united(QRect(pixel, QSize(1, 1)));
    if (box.width() > largestThingPixels || box.height() > largestThingPixels)
        return;
    Thing thing;
    for (const QPoint pixel : pixels.pixels)
        thing.pixels.push_back({pixel - box.topLeft(), current[size_t(pixel.y()) * size_t(m_size.width()) + size_t(pixel.x())]});
    thing.size = box.size();
    if (isCaret(thing.size, int(thing.pixels.size())))
        m_caret = thing;
    m_thing = std::move(thing);
}

bool MovingRegionTracker::foundIn(const std::vector<uint8_t>& picture, const std::vector<int>& blocks) const
{
    QRect area;
    for (const int block : blocks)
        area = area.united(RenderingComparison::blockRect(m_size, block));
    return placeOfThing(picture, area).has_value();
}

std::optional<QRect> MovingRegionTracker::placeOfThing(const std::vector<uint8_t>& picture, const QRect& area) const
{
    return placeOf(*m_thing, picture, area);
}

std::optional<QRect> MovingRegionTracker::placeOf(const Thing& thing, const std::vector<uint8_t>& picture, const QRect& area) const
{
    // Anywhere the thing lies wholly within the area.
    const int width = m_size.width();
    QPoint bestPlace;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (int top = area.top(); top + thing.size.height() <= area.bottom() + 1; ++top) {
        for (int leftEdge = area.left(); leftEdge + thing.size.width() <= area.right() + 1; ++leftEdge) {
            int64_t difference = 0;
            for (const ThingPixel& pixel : thing.pixels) {
                difference += std::abs(int(picture[size_t(top + pixel.place.y()) * size_t(width) + size_t(leftEdge + pixel.place.x())]) - int(pixel.level));
                if (difference >= best)
                    break;
            }
            if (difference < best) {
                best = difference;
                bestPlace = QPoint(leftEdge, top);
            }
        }
    }
    if (best == std::numeric_limits<int64_t>::max() || double(best) > foundDifference * double(thing.pixels.size()))
        return std::nullopt;
    return QRect(bestPlace, thing.size);
}

void MovingRegionTracker::followJump(const RenderingComparison& withPrevious, const std::vector<int>& from, const std::vector<int>& to,
                                     std::vector<uint8_t>& arrived, std::vector<uint8_t>& left) const
{
    // The thing is where it arrived; where it left, the picture shows what
    // it hid, or something it left there.
    // A thing's edge may reach into a block next door by a few pixels.
    const int columns = RenderingComparison::blockColumns(m_size);
    const int rows = RenderingComparison::blockRows(m_size);
    for (const int block : to) {
        if (withPrevious.blockChangedCount(block) < touchedPixels)
            continue;
        for (int y = std::max(0, block / columns - 1); y <= std::min(rows - 1, block / columns + 1); ++y) {
            for (int x = std::max(0, block % columns - 1); x <= std::min(columns - 1, block % columns + 1); ++x) {
                const int other = y * columns + x;
                if (other == block || withPrevious.blockChangedCount(other) > 0)
                    arrived[size_t(other)] = 1;
            }
        }
    }
    for (const int block : from) {
        if (!arrived[size_t(block)])
            left[size_t(block)] = 1;
    }
}

bool MovingRegionTracker::swappedPixels(const std::vector<uint8_t>& previous, const std::vector<uint8_t>& current, const std::vector<int>& blocks,
                                        QPoint shift) const
{
    // All of the blocks' pixels, not only what stands out of them: what
    // was there before is there now, shifted.
    const QRect bounds(QPoint(0, 0), m_size);
    QRect area;
    for (const int block : blocks)
        area = area.united(RenderingComparison::blockRect(m_size, block));
    area = area.intersected(bounds.translated(-shift));
    if (area.isEmpty())
        return false;
    const int width = m_size.width();
    int64_t difference = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            difference += std::abs(int(previous[size_t(y) * size_t(width) + size_t(x)]) - int(current[size_t(y + shift.y()) * size_t(width) + size_t(x + shift.x())]));
    }
    return double(difference) <= swappedDifference * double(area.width()) * double(area.height());
}

bool MovingRegionTracker::isCaret(QSize size, int pixels)
{
    if (size.isEmpty())
        return false;
    // An upright bar.
    if (size.width() <= caretWidthPixels && size.height() >= 3 * size.width())
        return true;
    // A block the size of a character, or a line under one, filled whole
    // (a pointer's arrow fills about half of its box).
    if (double(pixels) < caretFilledShare * double(size.width()) * double(size.height()) || size.width() > caretCellPixels)
        return false;
    const bool block = 2 * size.height() >= 3 * size.width() && size.height() <= 3 * caretCellPixels;
    const bool underline = size.height() <= underlineCaretPixels && size.width() >= 2 * size.height();
    return block || underline;
}

bool MovingRegionTracker::isSolid(const RenderingComparison& sinceBackground, int block)
{
    // Pixels two pixels deep inside a changed area; strokes of text, a few
    // pixels wide even once smoothed, have next to none.
    const QRect rect = sinceBackground.blockRect(block);
    const QRect inner = QRect(QPoint(0, 0), sinceBackground.size()).adjusted(2, 2, -2, -2);
    int changed = 0;
    int inside = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (!sinceBackground.isChanged(x, y))
                continue;
            ++changed;
            bool deep = inner.contains(x, y);
            for (int dy = -2; dy <= 2 && deep; ++dy) {
                for (int dx = -2; dx <= 2 && deep; ++dx)
                    deep = sinceBackground.isChanged(x + dx, y + dy);
            }
            inside += deep ? 1 : 0;
        }
    }
    return changed >= touchedPixels && double(inside) >= solidShare * double(changed);
}

void MovingRegionTracker::learnBackground(const std::vector<uint8_t>& current, int block)
{
    const QRect rect = RenderingComparison::blockRect(m_size, block);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const size_t start = size_t(y) * size_t(m_size.width()) + size_t(rect.left());
        std::copy_n(current.begin() + ptrdiff_t(start), rect.width(), m_background.begin() + ptrdiff_t(start));
    }
    m_backgroundKnown[size_t(block)] = 1;
}

void MovingRegionTracker::follow(const RenderingComparison& withPrevious, const std::vector<uint8_t>& previous, const std::vector<uint8_t>& current,
                                 uint8_t threshold, Cut cut)
{
    ++m_step;
    const size_t blocks = m_activeRun.size();
    std::vector<uint8_t> active(blocks, 0);
    std::vector<uint8_t> touched(blocks, 0);
    for (size_t block = 0; block < blocks; ++block) {
        active[block] = withPrevious.blockChangedCount(int(block)) >= RenderingComparison::noticeablePixels;
        touched[block] = withPrevious.blockChangedCount(int(block)) >= touchedPixels;
        if (active[block])
            m_lastActiveStep[block] = m_step;
        m_activeHistory[block] = uint8_t((m_activeHistory[block] << 1) | (active[block] ? 1 : 0));
    }
    if (m_activeBefore.size() != blocks)
        m_activeBefore.assign(blocks, 0);
    const std::vector<uint8_t>& activeBefore = m_activeBefore;
    const auto activeCount = std::count(active.begin(), active.end(), 1);
    const bool wholePicture = double(activeCount) > wholePictureShare * double(blocks);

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

    // Small things that jumped from one place to another between the two
    // samples: a pointer gliding faster than the samples follow. Where they
    // arrived they are present; where they left, the picture shows what
    // they hid; what the shift does not explain, they left behind.
    std::vector<uint8_t> jumped(blocks, 0);
    // Those of them found shifted, shape and picture.
    std::vector<uint8_t> shifted(blocks, 0);
    std::vector<uint8_t> inSweepingRegion(blocks, 0);
    std::vector<uint8_t> inLargeRegion(blocks, 0);
    // Too large for a thing that jumps, too small for a presenter: the edge
    // of something large that travels, or strokes.
    std::vector<uint8_t> inMediumRegion(blocks, 0);
    std::vector<uint8_t> arrived(blocks, 0);
    std::vector<uint8_t> left(blocks, 0);
    bool leftBehind = false;
    m_typing = false;
    m_vacated.assign(blocks, 0);
    const std::vector<Region> regions = wholePicture ? std::vector<Region>() : touchedRegions(touched);
    if (!wholePicture) {
        std::vector<const Region*> things;
        for (const Region& region : regions) {
            if (region.large) {
                for (const int block : region.blocks)
                    (region.sweeping ? inSweepingRegion : inLargeRegion)[size_t(block)] = 1;
            } else if (int(region.blocks.size()) <= thingBlocks) {
                if (things.size() < maximumThings)
                    things.push_back(&region);
            } else {
                for (const int block : region.blocks)
                    inMediumRegion[size_t(block)] = 1;
            }
        }
        const Behind behindThing = behind(previous);
        auto follow = [&](const Region* from, const Region* to) {
            followJump(withPrevious, from->blocks, to->blocks, arrived, left);
            learnThing(withPrevious, current, behindThing, to->blocks);
            // A caret that jumped: to the next line, say.
            m_typing = m_typing || (m_thing && isCaret(m_thing->size, int(m_thing->pixels.size())));
            for (const Region* region : {from, to}) {
                for (const int block : region->blocks)
                    jumped[size_t(block)] = shifted[size_t(block)] = 1;
            }
        };
        std::vector<uint8_t> paired(things.size(), 0);
        for (size_t first = 0; first < things.size(); ++first) {
            // A thing that moved less than its own size, within one region.
            Shape thingNow;
            if (const std::optional<QPoint> shift = shiftOfThing(withPrevious, previous, current, behindThing, things[first]->blocks, things[first]->blocks, &thingNow)) {
                paired[first] = 1;
                follow(things[first], things[first]);
                // A caret that stepped along its line.
                m_typing = m_typing || (isCaret(thingNow.box.size(), thingNow.pixels) && std::abs(shift->y()) <= 1);
            }
        }
        for (size_t first = 0; first < things.size(); ++first) {
            for (size_t second = 0; second < things.size() && !paired[first]; ++second) {
                if (second == first || paired[second])
                    continue;
                const std::optional<QPoint> shift = shiftOfThing(withPrevious, previous, current, behindThing, things[first]->blocks, things[second]->blocks);
                if (!shift)
                    continue;
                // Two things that changed places (cells of a table's rows
                // swapped) are the picture's own change: a thing that moved
                // leaves what it hid, not what was where it went. The thing
                // that moved last, found where it went, is that thing still
                // (a pointer gliding from word to word).
                const std::optional<QPoint> back = shiftOfThing(withPrevious, previous, current, behindThing, things[second]->blocks, things[first]->blocks);
                if (back && (*back + *shift).manhattanLength() <= smallestShiftPixels && !(m_thing && foundIn(current, things[second]->blocks))
                    && swappedPixels(previous, current, things[first]->blocks, *shift) && swappedPixels(previous, current, things[second]->blocks, *back)) {
                    paired[first] = paired[second] = 1;
                    continue;
                }
                paired[first] = paired[second] = 1;
                follow(things[first], things[second]);
            }
        }
        // A small change where the thing that moved last is found now, or
        // was found before: a pointer gliding over text, whose shape the
        // text around it hides from the test above, a pointer that came to
        // rest or left.
        for (size_t index = 0; index < things.size(); ++index) {
            if (paired[index] || !m_thing)
                continue;
            QRect area;
            for (const int block : things[index]->blocks)
                area = area.united(RenderingComparison::blockRect(m_size, block));
            const std::optional<QRect> here = placeOfThing(current, area);
            const std::optional<QRect> before = placeOfThing(previous, area);
            if (!here && !before)
                continue;
            // The thing is all that changed there (a caret is found where
            // text is typed too).
            int changed = 0;
            int onThing = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    if (!withPrevious.isChanged(x, y))
                        continue;
                    ++changed;
                    onThing += (here && here->adjusted(-2, -2, 2, 2).contains(x, y)) || (before && before->adjusted(-2, -2, 2, 2).contains(x, y)) ? 1 : 0;
                }
            }
            if (double(onThing) < onThingShare * double(changed))
                continue;
            for (const int block : things[index]->blocks) {
                jumped[size_t(block)] = 1;
                if (here && RenderingComparison::blockRect(m_size, block).intersects(*here))
                    arrived[size_t(block)] = 1;
                else
                    left[size_t(block)] = 1;
            }
        }
        // A caret that went on along its line past what was typed between
        // two samples (several characters a sample): the caret is where it
        // was before, and further along now, within one region that the
        // typed characters join.
        if (!m_typing && m_caret) {
            for (const Region& region : regions) {
                if (region.large || m_typing)
                    continue;
                QRect area;
                for (const int block : region.blocks)
                    area = area.united(RenderingComparison::blockRect(m_size, block));
                if (area.height() > typedLineBlocks * RenderingComparison::blockSize)
                    continue;
                const std::optional<QRect> here = placeOf(*m_caret, current, area);
                const std::optional<QRect> before = here ? placeOf(*m_caret, previous, area) : std::nullopt;
                m_typing = before && std::abs(here->top() - before->top()) <= 1 && here->left() - before->left() >= smallestShiftPixels;
            }
        }
    }

    // Text typed too fast for its caret to be seen stepping (several
    // characters a sample, the caret smoothed into them): one line changes
    // (beside a digit or two elsewhere, a status line), a little further
    // along it at each step (what was typed before stays as it is, where a
    // line fading in changes all along), and nothing that moves was followed
    // there.
    std::optional<QRect> lineChange;
    int wideRegions = 0;
    for (const Region& region : regions) {
        if (region.blocks.size() < 2)
            continue;
        ++wideRegions;
        QRect area;
        for (const int block : region.blocks)
            area = area.united(RenderingComparison::blockRect(m_size, block));
        if (!region.large && area.height() <= typedLineBlocks * RenderingComparison::blockSize
            && std::none_of(region.blocks.begin(), region.blocks.end(), [&](int block) { return shifted[size_t(block)] != 0; }))
            lineChange = area;
    }
    if (wholePicture || wideRegions != 1)
        lineChange.reset();
    if (lineChange && m_lineChange) {
        const QRect& before = *m_lineChange;
        constexpr int block = RenderingComparison::blockSize;
        const bool sameLine = std::abs(lineChange->top() - before.top()) <= block && std::abs(lineChange->bottom() - before.bottom()) <= block;
        const bool furtherAlong = lineChange->left() > before.left() && lineChange->left() <= before.right() + block && lineChange->right() > before.right();
        m_typing = m_typing || (sameLine && furtherAlong);
    }
    m_lineChange = lineChange;
    // While text is typed, what was taken for a thing and is no caret was
    // text typed with it (a line begun where the caret jumped to): it stays
    // where it was typed, the picture's own.
    if (m_typing && m_thing && !isCaret(m_thing->size, int(m_thing->pixels.size())))
        m_thing.reset();

    // Activity that goes on near a block, or something large that travels:
    // a block becomes active next to one that was active the step before and
    // is no longer. A page scrolled or a picture panned changes from one
    // side to the other: nothing travels over it. Small changes that go on
    // and on move (an animation) when each block changes at nearly every
    // step; small things that travel are the things above, or text being
    // typed or written, which is a change.
    std::vector<int> run(blocks, 0);
    std::vector<uint8_t> travelledLarge(blocks, 0);
    for (size_t block = 0; block < blocks; ++block) {
        if (jumped[block]) {
            m_lastMotionStep[block] = m_step;
            m_lastJumpStep[block] = m_step;
            m_lastTravelStep[block] = m_step;
        }
        if (!active[block])
            continue;
        int longest = 0;
        bool travelled = false;
        near(int(block), reachBlocks, [&](int other) {
            if (activeBefore[size_t(other)])
                longest = std::max(longest, m_activeRun[size_t(other)]);
        });
        if (!activeBefore[block] && !wholePicture && !inSweepingRegion[block]) {
            bool cameFrom = false;
            bool leftPlace = false;
            near(int(block), reachBlocks, [&](int other) {
                cameFrom = cameFrom || activeBefore[size_t(other)];
                leftPlace = leftPlace || (activeBefore[size_t(other)] && !touched[size_t(other)]);
            });
            travelled = cameFrom && leftPlace;
        }
        run[block] = longest + 1;
        const bool inPlace = std::popcount(uint8_t(m_activeHistory[block] & 0x0F)) >= movingSteps - 1;
        if (!inLargeRegion[block] && !inSweepingRegion[block] && !wholePicture && !inPlace && !(travelled && inMediumRegion[block]))
            continue;
        if (run[block] < movingSteps && !travelled)
            continue;
        // Moving, and so are the blocks something travelling came from.
        m_lastMotionStep[block] = m_step;
        if (travelled) {
            travelledLarge[block] = inLargeRegion[block] || inMediumRegion[block];
            m_lastTravelStep[block] = m_step;
            near(int(block), reachBlocks, [&](int other) {
                if (activeBefore[size_t(other)])
                    m_lastMotionStep[size_t(other)] = m_lastTravelStep[size_t(other)] = m_step;
            });
        }
    }
    // A large thing at rest that moves a little (a presenter swaying) is
    // still the thing.
    // So is a smaller change that lies on such a thing where it fills its
    // blocks (an arm, the feet).
    for (const Region& region : regions) {
        if (region.sweeping)
            continue;
        const auto onThing = std::count_if(region.blocks.begin(), region.blocks.end(),
                                           [&](int block) { return m_present[size_t(block)] != 0 && (region.large || m_solid[size_t(block)] != 0); });
        if (2 * onThing < int64_t(region.blocks.size()))
            continue;
        for (const int block : region.blocks) {
            travelledLarge[size_t(block)] = 1;
            m_lastMotionStep[size_t(block)] = m_lastTravelStep[size_t(block)] = m_step;
        }
    }
    // What travels is all of its region, also where it changed the picture
    // a little only (the rim of a presenter's head).
    if (std::find(travelledLarge.begin(), travelledLarge.end(), 1) != travelledLarge.end()) {
        for (const Region& region : regions) {
            if (!region.large || region.sweeping
                || std::none_of(region.blocks.begin(), region.blocks.end(), [&](int block) { return travelledLarge[size_t(block)] != 0; })) {
                continue;
            }
            for (const int block : region.blocks)
                m_lastMotionStep[size_t(block)] = m_lastTravelStep[size_t(block)] = m_step;
        }
    }
    // A cut away from a picture that moved all over (a camera filming the
    // speaker) replaces it: what moved there is gone with it. A camera that
    // goes on moves again after movingSteps steps.
    if (wholePicture && cut == Cut::replacesMotion) {
        for (size_t block = 0; block < blocks; ++block) {
            m_lastMotionStep[block] = m_lastTravelStep[block] = m_lastJumpStep[block] = std::numeric_limits<int>::min() / 2;
            run[block] = 0;
            m_activeHistory[block] = 0;
        }
    }
    m_activeRun = std::move(run);
    m_activeBefore = std::move(active);
    const std::vector<uint8_t>& activeNow = m_activeBefore;

    const std::vector<uint8_t> movingBefore = m_moving;
    m_moving.assign(blocks, 0);
    for (size_t block = 0; block < blocks; ++block) {
        if (m_step - m_lastMotionStep[block] > holdSteps)
            continue;
        near(int(block), 1, [&](int other) { m_moving[size_t(other)] = 1; });
    }

    // What the moving things brought and left. The comparisons with the
    // picture as it was are made only when something needs them.
    std::optional<RenderingComparison> sinceBackground;
    std::optional<RenderingComparison> previousSinceBackground;
    auto sinceBackgroundCount = [&](int block, bool previousSample) {
        std::optional<RenderingComparison>& comparison = previousSample ? previousSinceBackground : sinceBackground;
        if (!comparison)
            comparison.emplace(m_background, previousSample ? previous : current, m_size, threshold);
        return comparison->blockChangedCount(block);
    };
    auto showsBackground = [&](int block, bool previousSample = false) { return sinceBackgroundCount(block, previousSample) < touchedPixels; };
    // A cut or a scroll changes what is under a thing, not the thing: where
    // its look is found after it, it is.
    std::vector<uint8_t> foundThing(blocks, 0);
    const bool sweeping = std::find(inSweepingRegion.begin(), inSweepingRegion.end(), 1) != inSweepingRegion.end();
    if ((wholePicture || sweeping) && m_thing) {
        if (const std::optional<QRect> place = placeOfThing(current, QRect(QPoint(0, 0), m_size))) {
            for (size_t block = 0; block < blocks; ++block) {
                if (RenderingComparison::blockRect(m_size, int(block)).intersects(place->adjusted(-1, -1, 1, 1)))
                    foundThing[block] = 1;
            }
        }
    }
    for (size_t block = 0; block < blocks; ++block) {
        if (foundThing[block]) {
            m_present[block] = 1;
        } else if (wholePicture) {
            if (touched[block])
                m_present[block] = 0;
        } else if (arrived[block]) {
            m_present[block] = 1;
        } else if (left[block]) {
            m_present[block] = 0;
            // It shows what was there before the thing came, or the thing
            // had been there from the start (the picture as it was shows
            // it); otherwise it left something of its own under itself (a
            // marker's stroke).
            std::vector<int> around;
            near(int(block), 1, [&](int other) { around.push_back(other); });
            if (!m_backgroundKnown[block] || showsBackground(int(block)) || showsBackground(int(block), true) || (m_thing && foundIn(m_background, around))) {
                // What the thing hid is the picture behind it.
                m_vacated[block] = 1;
                learnBackground(current, int(block));
            } else {
                leftBehind = true;
                // What it left is the picture's own from now on (a caret
                // that blinks off after the characters typed under it).
                learnBackground(current, int(block));
            }
        } else if (m_present[block] && touched[block] && m_backgroundKnown[block] && showsBackground(int(block))) {
            // A thing at rest that is gone: its place shows the picture again.
            m_present[block] = 0;
            m_vacated[block] = 1;
        } else if (m_present[block] && activeNow[block] && !m_moving[block]) {
            // Something else changed there: what is there now is the
            // slide's, unless the thing is still seen there.
            std::vector<int> around;
            near(int(block), 1, [&](int other) { around.push_back(other); });
            m_present[block] = m_thing && foundIn(current, around);
        }
    }

    // Where motion stops, what is not as it was before the motion came (the
    // picture as last learnt, from before any change there) is a thing at
    // rest: around a thing that jumped; a presenter, a marker, that fill
    // areas; the rim of such a thing next to them; a few pixels of its edge
    // reaching in. Strokes elsewhere were left behind: text typed or
    // written.
    std::vector<uint8_t> strokes(blocks, 0);
    for (size_t block = 0; block < blocks && !wholePicture; ++block) {
        if (movingBefore.size() != blocks || !movingBefore[block] || m_moving[block] || m_present[block])
            continue;
        const int changed = sinceBackgroundCount(int(block), false);
        if (changed < touchedPixels)
            continue;
        // Around a thing that jumped, where its look is seen now.
        bool thingHere = false;
        if (m_thing) {
            int lastJump = std::numeric_limits<int>::min();
            near(int(block), 1, [&](int other) { lastJump = std::max(lastJump, m_lastJumpStep[size_t(other)]); });
            if (lastJump >= m_lastMotionStep[block]) {
                std::vector<int> around;
                near(int(block), 1, [&](int other) { around.push_back(other); });
                thingHere = foundIn(current, around);
            }
        }
        // A thing that came from elsewhere; what changed in place (an
        // animation that stopped) is the picture's.
        int lastTravel = std::numeric_limits<int>::min();
        near(int(block), 1, [&](int other) { lastTravel = std::max(lastTravel, m_lastTravelStep[size_t(other)]); });
        const bool solid = isSolid(*sinceBackground, int(block)) && lastTravel >= m_lastMotionStep[block] - holdSteps;
        m_solid[block] = solid;
        if (thingHere || changed < RenderingComparison::noticeablePixels || solid)
            m_present[block] = 1;
        else
            strokes[block] = 1;
    }
    for (size_t block = 0; block < blocks; ++block) {
        if (!strokes[block])
            continue;
        bool rim = false;
        near(int(block), 1, [&](int other) { rim = rim || (m_present[size_t(other)] && m_solid[size_t(other)]); });
        if (rim) {
            m_present[block] = 1;
        } else {
            leftBehind = true;
        }
    }

    m_changedOutsideMotion = wholePicture || leftBehind;
    for (size_t block = 0; block < blocks && !m_changedOutsideMotion; ++block) {
        if (activeNow[block] && !m_moving[block] && !m_present[block] && !jumped[block])
            m_changedOutsideMotion = true;
    }

    // The picture as it was: each block once it has been still for a while
    // with nothing moving over it; what changed of its own is unknown until
    // then.
    for (size_t block = 0; block < blocks; ++block) {
        m_stillSteps[block] = touched[block] ? 0 : m_stillSteps[block] + 1;
        if (touched[block] && !jumped[block] && !m_moving[block] && !m_present[block])
            m_backgroundKnown[block] = 0;
        if (m_stillSteps[block] < backgroundSteps || m_moving[block] || m_present[block])
            continue;
        learnBackground(current, int(block));
    }

    for (size_t block = 0; block < blocks; ++block)
        m_solid[block] = m_solid[block] && m_present[block];
    m_touched = touched;
    m_excluded = m_moving;
    for (size_t block = 0; block < blocks; ++block)
        m_excluded[block] = m_excluded[block] || m_present[block];
}

} // namespace vellumark
