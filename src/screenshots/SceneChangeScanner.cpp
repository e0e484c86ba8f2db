#include "SceneChangeScanner.h"

#include "screenshots/MovingRegionTracker.h"
#include "screenshots/RenderingComparison.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "screenshots/WordMatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vellumark {

namespace {

bool isSet(const std::vector<uint8_t>& mask, int block)
{
    return block >= 0 && size_t(block) < mask.size() && mask[size_t(block)] != 0;
}

} // namespace

SceneChangeScanner::SceneChangeScanner(double durationSeconds, uint8_t pixelThreshold, double maxIntervalSeconds, double)
    : m_durationSeconds(durationSeconds)
    , m_pixelThreshold(pixelThreshold)
    , m_maxIntervalSeconds(maxIntervalSeconds)
    , m_referenceTime(-maxIntervalSeconds)
{
}

QList<double> SceneChangeScanner::pickedTimes() const
{
    QList<double> times;
    for (const ScenePick& pick : m_picks)
        times.append(pick.timeSeconds);
    return times;
}

int SceneChangeScanner::heldRenderingCount() const
{
    return (m_previousRendering.empty() ? 0 : 1) + int(m_recent.size()) + (m_reference ? 1 : 0) + int(m_withdrawnPicks.size());
}

const QSet<QString>& SceneChangeScanner::SampleText::wordSet()
{
    if (!words)
        words = ScreenshotCaptureService::recognizedWords(read ? read() : QList<RecognizedTextLine>(), wordConfidence);
    return *words;
}

void SceneChangeScanner::add(const SceneSample& sample)
{
    ++m_processedCount;
    if (!sample.decoded) {
        // Changes neither the previous rendering nor any reference.
        ++m_undecodableCount;
        return;
    }
    const auto movingCount = std::count(sample.movingBlocks.begin(), sample.movingBlocks.end(), 1);
    const bool mostlyMoving = double(movingCount) > mostlyMovingShare * double(std::max(1, RenderingComparison::blockCount(sample.renderingSize)));
    // A change of the captions alone is no change of the slide.
    const bool captionsOnly = followCaptions(sample);
    if (sample.changedOutsideMotion && !captionsOnly) {
        m_changeTimes.push_back(sample.timeSeconds);
        if (int(m_changeTimes.size()) > goingOnSamples)
            m_changeTimes.pop_front();
    }
    // Still since the sample before; after changes that went on, still for
    // a while.
    const bool goingOn = int(m_changeTimes.size()) == goingOnSamples && m_changeTimes.back() - m_changeTimes.front() <= goingOnSeconds;
    // A picture that goes on changing beyond what is known to move (a camera
    // cut in whose motion is still being learnt) is not stable either.
    const bool stable = sample.changeFromPrevious < stableDifference && !mostlyMoving && !(goingOn && sample.changedOutsideMotion && !captionsOnly);
    if (sample.typing)
        followTyping(sample);
    // Typed text is settled once it has held for a while.
    const bool typedJustNow = m_typingSeconds && sample.timeSeconds - *m_typingSeconds < settleSeconds;
    const bool settled = (!sample.changedOutsideMotion || captionsOnly) && !mostlyMoving && !typedJustNow
        && (!goingOn || sample.timeSeconds - m_changeTimes.back() >= settleSeconds);
    if (sample.changedOutsideMotion && !captionsOnly)
        m_recent.clear();
    learnReference(sample, settled);
    const double elapsed = sample.timeSeconds - m_referenceTime;
    SampleText text{sample.textLines, std::nullopt};
    if (sample.isTextSlide) {
        ++m_textSlideCount;
        textSlideRoute(sample, text, settled, elapsed);
    } else {
        visualRoute(sample, text, stable, settled, elapsed);
    }
    m_previousRendering = sample.rendering;
    m_recent.push_back(Recent{sample.timeSeconds, sample.rendering});
    // The next sample looks back settleSeconds at most.
    while (!m_recent.empty() && sample.timeSeconds - m_recent.front().timeSeconds >= settleSeconds)
        m_recent.pop_front();
}

bool SceneChangeScanner::drifted(const SceneSample& sample)
{
    // The sample before was compared as the samples came; only an earlier
    // one shows a drift.
    if (m_recent.size() < 2 || m_recent.front().rendering.size() != sample.rendering.size())
        return false;
    const std::vector<uint8_t>& anchor = m_recent.front().rendering;
    const RenderingComparison sinceAnchor(anchor, sample.rendering, sample.renderingSize, m_pixelThreshold);
    if (!sinceAnchor.hasNoticeableChange(sample.movingBlocks))
        return false;
    // The reference follows a picture that drifted from it; one that showed
    // something else already is still to be taken once it settles.
    std::vector<uint8_t> leftOut = sample.movingBlocks;
    if (m_reference) {
        leftOut.resize(m_reference->known.size(), 0);
        for (size_t block = 0; block < leftOut.size(); ++block)
            leftOut[block] = leftOut[block] || !m_reference->known[block];
    }
    if (m_reference && m_reference->rendering.size() == anchor.size()
        && !RenderingComparison(m_reference->rendering, anchor, sample.renderingSize, m_pixelThreshold).hasNoticeableChange(leftOut)) {
        m_reference->rendering = sample.rendering;
        for (size_t block = 0; block < m_reference->known.size(); ++block)
            m_reference->known[block] = isSet(sample.movingBlocks, int(block)) ? 0 : 1;
    }
    return true;
}

void SceneChangeScanner::textSlideRoute(const SceneSample& sample, SampleText& text, bool settled, double elapsed)
{
    // Nothing is decided while the picture changes, or right after the
    // reference.
    if (!settled || elapsed < settleSeconds)
        return;
    weighSettledChange(sample, text);
}

void SceneChangeScanner::weighSettledChange(const SceneSample& sample, SampleText& text)
{
    if (!m_reference) {
        takeTextCandidate(sample, text);
        return;
    }
    if (noticedChange(sample, *m_reference)) {
        if (!drifted(sample))
            takeTextCandidate(sample, text);
        return;
    }
    if (m_captionState != CaptionState::captions)
        return;
    // Another caption (no drift: the samples since it came are left out of
    // that test): its state is weighed as if the band held none, and kept
    // aside.
    m_bandLeftOut = false;
    if (noticedChange(sample, *m_reference))
        takeTextCandidate(sample, text);
    m_bandLeftOut = true;
}

void SceneChangeScanner::takeTextCandidate(const SceneSample& sample, SampleText& text)
{
    // Made for a change in the band alone: perhaps a caption's.
    std::optional<bool> bandAlone;
    auto isBandAlone = [&] {
        if (!bandAlone)
            bandAlone = m_band && m_reference && !noticedChange(sample, *m_reference, &*m_band);
        return *bandAlone;
    };
    // Another caption of a band known to be a stream is weighed against
    // nothing.
    if (m_captionState == CaptionState::captions && m_bandCourse.isStreamForGood() && isBandAlone()) {
        keepCaptionAside(sample, text);
        return;
    }
    if (repeatsEarlierPick(sample, text)) {
        // A slide shown before only becomes the reference.
        setReference(sample, text);
        return;
    }
    if (isBandAlone() && m_captionState == CaptionState::captions) {
        keepCaptionAside(sample, text);
        return;
    }
    m_pickContents.push_back(snapshotOf(sample, text));
    m_picks.append(ScenePick{sample.timeSeconds, SceneChangeRoute::textSlide});
    m_textPick = int(m_picks.size()) - 1;
    m_textPickChangeSeconds = m_changeTimes.empty() ? std::nullopt : std::optional<double>(m_changeTimes.back());
    if (isBandAlone())
        m_bandPicks.append(int(m_picks.size()) - 1);
    setReference(sample, text);
    m_referencePick = int(m_pickContents.size()) - 1;
}

void SceneChangeScanner::keepCaptionAside(const SceneSample& sample, SampleText& text)
{
    // A band known to be a stream gives nothing back.
    if (!m_bandCourse.isStreamForGood())
        m_withdrawnPicks.push_back(WithdrawnPick{ScenePick{sample.timeSeconds, SceneChangeRoute::textSlide}, snapshotOf(sample, text)});
    m_textPick = -1;
    setReference(sample, text);
}

void SceneChangeScanner::visualRoute(const SceneSample& sample, SampleText& text, bool stable, bool settled, double elapsed)
{
    double referenceDifference = 1.0;
    double wholeDifference = 1.0;
    if (m_reference) {
        const RenderingComparison comparison(m_reference->rendering, sample.rendering, sample.renderingSize, m_pixelThreshold);
        referenceDifference = changedShare(comparison, sample);
        wholeDifference = comparison.changedShare();
    }
    const bool changed = stable && elapsed >= settleSeconds && referenceDifference > visualChange;
    if (changed && elapsed < m_maxIntervalSeconds && drifted(sample))
        return;
    const bool triggered = changed || elapsed >= m_maxIntervalSeconds;
    if (!triggered) {
        // A smaller settled change: a picture with words that the text-slide
        // test passed over (a chart, a diagram) that grew.
        if (m_reference && settled && elapsed >= settleSeconds)
            weighSettledChange(sample, text);
        return;
    }
    if (referenceDifference < sameAsReference && wholeDifference < sameAsReference) {
        // Still the reference picture: the interval counts again from here.
        m_referenceTime = sample.timeSeconds;
        return;
    }
    const Snapshot candidate = snapshotOf(sample, text);
    const bool duplicate = isDuplicate(candidate.words, candidate.hash);
    if (!duplicate) {
        m_pickContents.push_back(candidate);
        m_picks.append(ScenePick{std::min(sample.timeSeconds + pickOffsetSeconds, m_durationSeconds), SceneChangeRoute::visual});
    }
    setReference(sample, text);
    m_referencePick = duplicate ? -1 : int(m_pickContents.size()) - 1;
}

bool SceneChangeScanner::noticedChange(const SceneSample& sample, const Snapshot& picture, const Band* leftOut) const
{
    const int columns = RenderingComparison::blockColumns(sample.renderingSize);
    if (m_previousRendering.size() != sample.rendering.size())
        return false;
    const RenderingComparison now(picture.rendering, sample.rendering, sample.renderingSize, m_pixelThreshold);
    if (!now.hasNoticeableChange() && now.changedCount() < glancePixels)
        return false;
    // Where the picture still changes, nothing has settled; what moves and
    // what the picture does not know take no part.
    std::vector<int> changed;
    for (int block = 0; block < now.blockCount(); ++block) {
        if (!isSet(sample.movingBlocks, block) && !isSet(sample.changedBlocks, block) && isSet(picture.known, block)
            && now.blockChangedCount(block) >= glancePixels && !inCaptions(sample, block)
            && !(leftOut && leftOut->contains(block / columns, block % columns))) {
            changed.push_back(block);
        }
    }
    if (changed.empty())
        return false;
    const std::vector<uint8_t> moved = movedThings(sample, picture, now, changed);
    const RenderingComparison before(picture.rendering, m_previousRendering, sample.renderingSize, m_pixelThreshold);
    const int width = sample.renderingSize.width();
    const QRect whole(QPoint(0, 0), sample.renderingSize);
    for (const int block : changed) {
        if (before.blockChangedCount(block) < glancePixels || isSet(moved, block))
            continue;
        const QRect rect = now.blockRect(block);
        // The light of the area around the block, matched on its own, for
        // its darker and its lighter parts apart (a slide's ground and text
        // under the projector, the room beside it): an uneven light that
        // drifts changes the levels of a part of the picture, not its
        // strokes.
        const QRect area = rect.adjusted(-RenderingComparison::blockSize, -RenderingComparison::blockSize, RenderingComparison::blockSize,
                                         RenderingComparison::blockSize)
                               .intersected(whole)
                               .intersected(whole.translated(-now.shift()));
        auto levels = [&](int x, int y) {
            const size_t index = size_t(y) * size_t(width) + size_t(x);
            const size_t shifted = size_t(y + now.shift().y()) * size_t(width) + size_t(x + now.shift().x());
            return std::pair{int(picture.rendering[index]), int(sample.rendering[shifted])};
        };
        int darkest = 255;
        int lightest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                darkest = std::min(darkest, levels(x, y).first);
                lightest = std::max(lightest, levels(x, y).first);
            }
        }
        const int middle = (darkest + lightest) / 2;
        struct Light
        {
            double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0, count = 0;
            double gain = 1, offset = 0;
        };
        std::array<Light, 2> lights;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const auto [first, second] = levels(x, y);
                Light& light = lights[first > middle ? 1 : 0];
                light.sumX += first;
                light.sumY += second;
                light.sumXX += double(first) * first;
                light.sumXY += double(first) * second;
                ++light.count;
            }
        }
        for (Light& light : lights) {
            if (light.count == 0)
                continue;
            const double meanX = light.sumX / light.count;
            const double meanY = light.sumY / light.count;
            const double variance = light.sumXX / light.count - meanX * meanX;
            if (variance > 1)
                light.gain = (light.sumXY / light.count - meanX * meanY) / variance;
            light.offset = meanY - light.gain * meanX;
        }
        int held = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (!now.isChanged(x, y) || !before.isChanged(x, y) || !area.contains(x, y))
                    continue;
                const auto [first, second] = levels(x, y);
                const Light& light = lights[first > middle ? 1 : 0];
                held += std::abs(light.gain * first + light.offset - second) > double(m_pixelThreshold) ? 1 : 0;
            }
        }
        if (held >= glancePixels)
            return true;
    }
    return false;
}

std::optional<SceneChangeScanner::Band> SceneChangeScanner::changedArea(const SceneSample& sample)
{
    if (!sample.changedOutsideMotion)
        return std::nullopt;
    const int columns = RenderingComparison::blockColumns(sample.renderingSize);
    Band area;
    area.top = std::numeric_limits<int>::max();
    area.left = std::numeric_limits<int>::max();
    for (int block = 0; block < int(sample.changedBlocks.size()); ++block) {
        if (!sample.changedBlocks[size_t(block)] || isSet(sample.movingBlocks, block))
            continue;
        area.top = std::min(area.top, block / columns);
        area.bottom = std::max(area.bottom, block / columns);
        area.left = std::min(area.left, block % columns);
        area.right = std::max(area.right, block % columns);
    }
    if (area.bottom < 0)
        return std::nullopt;
    area.lastSeconds = sample.timeSeconds;
    return area;
}

std::optional<SceneChangeScanner::Band> SceneChangeScanner::bandOfChange(const std::optional<Band>& area)
{
    if (!area || area->bottom - area->top + 1 > captionRows || area->right - area->left + 1 < captionColumns)
        return std::nullopt;
    return area;
}

SceneChangeScanner::BandPart SceneChangeScanner::captionPart(const SceneSample& sample) const
{
    // The captions are the changed blocks in their rows (or rows a band may
    // grow to: a second line) whose columns run on (words a column apart at
    // most) from the columns captions took before, wider or narrower;
    // anything else changed is the slide's.
    BandPart part;
    const int columns = RenderingComparison::blockColumns(sample.renderingSize);
    const int top = m_band->bottom - captionRows + 1;
    const int bottom = m_band->top + captionRows - 1;
    std::vector<uint8_t> changedColumns(size_t(columns), 0);
    int firstRow = std::numeric_limits<int>::max();
    int lastRow = -1;
    for (int block = 0; block < int(sample.changedBlocks.size()); ++block) {
        if (!sample.changedBlocks[size_t(block)] || isSet(sample.movingBlocks, block))
            continue;
        const int row = block / columns;
        if (row < top || row > bottom) {
            part.elsewhere = true;
            continue;
        }
        changedColumns[size_t(block % columns)] = 1;
        firstRow = std::min(firstRow, row);
        lastRow = std::max(lastRow, row);
    }
    int left = columns;
    int right = -1;
    for (int start = 0; start < columns;) {
        if (!changedColumns[size_t(start)]) {
            ++start;
            continue;
        }
        int end = start;
        while (end + 1 < columns && (changedColumns[size_t(end + 1)] || (end + 2 < columns && changedColumns[size_t(end + 2)])))
            end += changedColumns[size_t(end + 1)] ? 1 : 2;
        if (end >= m_band->left && start <= m_band->right) {
            left = std::min(left, start);
            right = std::max(right, end);
        } else {
            part.elsewhere = true;
        }
        start = end + 1;
    }
    if (right >= 0) {
        Band band;
        band.top = std::min(firstRow, m_band->top);
        band.bottom = std::max(lastRow, m_band->bottom);
        band.left = left;
        band.right = right;
        band.lastSeconds = sample.timeSeconds;
        if (band.bottom - band.top + 1 <= captionRows)
            part.band = band;
        else
            part.elsewhere = true;
    }
    return part;
}

bool SceneChangeScanner::alongEdge(const Band& band, QSize size) const
{
    const int rows = RenderingComparison::blockRows(size);
    const int columns = RenderingComparison::blockColumns(size);
    const int edgeRows = std::max(1, int(std::floor(double(rows) * edgeCaptionRowsShare)));
    if (double(band.right - band.left + 1) < double(columns) * edgeCaptionColumnsShare)
        return false;
    const bool centred = std::abs(band.left + band.right + 1 - columns) <= 2 * centredCaptionBlocks;
    return band.top >= rows - edgeRows || (band.bottom < edgeRows && centred);
}

bool SceneChangeScanner::replacesContent(const SceneSample& sample, const Band& change) const
{
    // Text replaced leaves the ground where strokes were (caption text gone
    // from its box, a line of the slide from its ground); text that comes
    // where nothing was, or beside what stays, leaves none.
    if (m_previousRendering.size() != sample.rendering.size())
        return false;
    const int columns = RenderingComparison::blockColumns(sample.renderingSize);
    const int width = sample.renderingSize.width();
    int erased = 0;
    for (int block = 0; block < int(sample.changedBlocks.size()) && erased < RenderingComparison::noticeablePixels; ++block) {
        if (!sample.changedBlocks[size_t(block)] || isSet(sample.movingBlocks, block) || !change.contains(block / columns, block % columns)
            || !showsSomething(m_previousRendering, sample.renderingSize, block)) {
            continue;
        }
        const QRect rect = RenderingComparison::blockRect(sample.renderingSize, block);
        std::array<int, 256> levels{};
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x)
                ++levels[sample.rendering[size_t(y) * size_t(width) + size_t(x)]];
        }
        const int ground = int(std::max_element(levels.begin(), levels.end()) - levels.begin());
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const size_t index = size_t(y) * size_t(width) + size_t(x);
                const int now = sample.rendering[index];
                erased += std::abs(now - int(m_previousRendering[index])) > int(m_pixelThreshold) && std::abs(now - ground) <= int(m_pixelThreshold) ? 1 : 0;
            }
        }
    }
    return erased >= RenderingComparison::noticeablePixels;
}

bool SceneChangeScanner::showsSomething(const std::vector<uint8_t>& rendering, QSize size, int block)
{
    const QRect rect = RenderingComparison::blockRect(size, block);
    int darkest = 255;
    int lightest = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const uint8_t* row = rendering.data() + size_t(y) * size_t(size.width());
        const auto [low, high] = std::minmax_element(row + rect.left(), row + rect.right() + 1);
        darkest = std::min(darkest, int(*low));
        lightest = std::max(lightest, int(*high));
    }
    return lightest - darkest > blankLevels;
}

bool SceneChangeScanner::showsSomething(const std::vector<uint8_t>& rendering, QSize size, const Band& band) const
{
    const int columns = RenderingComparison::blockColumns(size);
    int shown = 0;
    for (int row = band.top; row <= band.bottom; ++row) {
        for (int column = std::max(0, band.left); column <= std::min(columns - 1, band.right); ++column)
            shown += showsSomething(rendering, size, row * columns + column) ? 1 : 0;
    }
    return 2 * shown >= captionColumns;
}

bool SceneChangeScanner::followCaptions(const SceneSample& sample)
{
    // A band that held a state longer than captions do is no longer taken
    // for captions.
    if (m_band && m_captionState != CaptionState::paused && sample.timeSeconds - m_band->lastSeconds > captionHoldSeconds) {
        if (m_captionState == CaptionState::captions)
            pauseCaptions();
        else
            endBand();
    }
    const bool changingBefore = m_bandChanging;
    m_bandChanging = false;
    const bool slideChangingBefore = m_slideChanging;
    m_slideChanging = false;
    if (!sample.changedOutsideMotion)
        return false;
    // Where the sample changed outside what moves; nowhere (a change too
    // small to place) is nothing for the band.
    const std::optional<Band> area = changedArea(sample);
    if (!area)
        return false;
    const std::optional<Band> band = bandOfChange(area);
    if (m_band) {
        std::optional<Band> change;
        if (m_captionState == CaptionState::forming) {
            // A change as wide as a band's in its rows, or any change within
            // it (a digit of a timer).
            if (band && band->sharesRows(*m_band))
                change = band;
            else if (m_band->contains(area->top, area->left) && m_band->contains(area->bottom, area->right))
                change = area;
        } else if (const BandPart part = captionPart(sample); part.band && !part.elsewhere) {
            change = part.band;
        }
        if (change) {
            m_bandChanging = true;
            if (changingBefore) {
                // The change goes on (a fade): one change still.
                m_band->extend(*change);
                m_band->lastSeconds = sample.timeSeconds;
                return m_captionState == CaptionState::captions;
            }
            return followBandChange(sample, *change);
        }
        // A band along an edge goes on under a change elsewhere that looks
        // like one (a slide's title replaced).
        if (m_captionState != CaptionState::forming || !band || (alongEdge(*m_band, sample.renderingSize) && !alongEdge(*band, sample.renderingSize))) {
            followSlideChange(sample, slideChangingBefore);
            return false;
        }
        // Another band: what changed before was the slide's.
        endBand();
    }
    if (band) {
        m_band = band;
        m_band->changes = replacesContent(sample, *band) ? 1 : 0;
        m_captionState = CaptionState::forming;
        m_bandChanging = true;
        m_bandPicks.clear();
        m_bandCourse = BandCourse();
        m_bandCourse.bandChanged(sample.timeSeconds);
    }
    return false;
}

bool SceneChangeScanner::followBandChange(const SceneSample& sample, const Band& change)
{
    const bool replaces = replacesContent(sample, change);
    if (m_captionState == CaptionState::paused) {
        // Captions that paused go on.
        m_band->extend(change);
        m_band->lastSeconds = sample.timeSeconds;
        m_bandCourse.bandChanged(sample.timeSeconds);
        startCaptions();
        return true;
    }
    Band grown = *m_band;
    grown.extend(change);
    const double pace = alongEdge(grown, sample.renderingSize) ? slowCaptionSeconds : captionSeconds;
    if (m_captionState == CaptionState::forming && sample.timeSeconds - m_band->lastSeconds > pace) {
        // Too late to follow: the band starts anew.
        m_band = change;
        m_band->changes = replaces ? 1 : 0;
        m_bandPicks.clear();
        m_bandCourse = BandCourse();
        m_bandCourse.bandChanged(sample.timeSeconds);
        return false;
    }
    grown.lastSeconds = sample.timeSeconds;
    grown.changes += replaces ? 1 : 0;
    *m_band = grown;
    m_bandCourse.bandChanged(sample.timeSeconds);
    if (m_captionState == CaptionState::forming && m_band->changes >= captionChanges)
        startCaptions();
    settleIfStream();
    return m_captionState == CaptionState::captions;
}

void SceneChangeScanner::followSlideChange(const SceneSample& sample, bool goesOn)
{
    // Captions that paused, and a band away from the picture's edges, end
    // with the slide; captions along an edge go on over a slide change that
    // leaves something in their band.
    if (m_captionState == CaptionState::paused || !alongEdge(*m_band, sample.renderingSize)) {
        endBand();
        return;
    }
    const int columns = RenderingComparison::blockColumns(sample.renderingSize);
    bool overBand = false;
    for (int block = 0; block < int(sample.changedBlocks.size()) && !overBand; ++block)
        overBand = sample.changedBlocks[size_t(block)] && !isSet(sample.movingBlocks, block) && m_band->contains(block / columns, block % columns);
    if (overBand) {
        if (!showsSomething(sample.rendering, sample.renderingSize, *m_band)) {
            endBand();
            return;
        }
        // The captions may have changed with the slide.
        m_band->lastSeconds = sample.timeSeconds;
    }
    m_bandCourse.slideChanged(overBand, goesOn);
    m_slideChanging = true;
    settleIfStream();
}

void SceneChangeScanner::startCaptions()
{
    m_captionState = CaptionState::captions;
    // The band's changes were taken for the slide's: they were captions'.
    QList<int> picks = m_bandPicks;
    std::sort(picks.begin(), picks.end());
    for (qsizetype index = picks.size() - 1; index >= 0; --index) {
        const int pick = picks[index];
        m_withdrawnPicks.push_back(WithdrawnPick{m_picks[pick], std::move(m_pickContents[size_t(pick)])});
        removePick(pick);
    }
    std::sort(m_withdrawnPicks.begin(), m_withdrawnPicks.end(),
              [](const WithdrawnPick& first, const WithdrawnPick& second) { return first.pick.timeSeconds < second.pick.timeSeconds; });
    m_bandPicks.clear();
    settleIfStream();
}

void SceneChangeScanner::pauseCaptions()
{
    m_captionState = CaptionState::paused;
}

void SceneChangeScanner::endBand()
{
    // What was kept aside is the slide's, given back in its place, unless
    // the band's course was a stream of its own.
    if (!m_withdrawnPicks.empty() && !m_bandCourse.isStream()) {
        for (WithdrawnPick& withdrawn : m_withdrawnPicks)
            insertPick(withdrawn.pick, std::move(withdrawn.contents));
    }
    m_withdrawnPicks.clear();
    m_band.reset();
    m_captionState = CaptionState::forming;
    m_bandPicks.clear();
    m_bandCourse = BandCourse();
    m_slideChanging = false;
}

void SceneChangeScanner::settleIfStream()
{
    if (m_bandCourse.isStreamForGood())
        m_withdrawnPicks.clear();
}

void SceneChangeScanner::BandCourse::bandChanged(double seconds)
{
    if (m_changesInSlide == 0) {
        ++m_slidesChanged;
        m_ranOn += m_mayRunOn ? 1 : 0;
        m_mayRunOn = false;
    }
    ++m_changesInSlide;
    if (m_lastChangeSeconds) {
        const double gap = seconds - *m_lastChangeSeconds;
        ++m_gaps;
        m_quickGaps += gap <= captionSeconds ? 1 : 0;
        m_paceGapsInSlide += gap < streamPaceSeconds ? 1 : 0;
    }
    m_streamInSlide = m_streamInSlide || (m_changesInSlide >= streamChanges && m_paceGapsInSlide >= streamQuickGaps)
        || m_changesInSlide >= streamChangesAtAnyPace;
    m_lastChangeSeconds = seconds;
}

void SceneChangeScanner::BandCourse::slideChanged(bool changedBand, bool goesOn)
{
    if (goesOn) {
        m_mayRunOn = m_mayRunOn && !changedBand;
        return;
    }
    m_mayRunOn = !changedBand && m_changesInSlide > 0;
    m_changesInSlide = 0;
    m_paceGapsInSlide = 0;
    m_lastChangeSeconds.reset();
}

bool SceneChangeScanner::BandCourse::isStreamForGood() const
{
    return m_streamInSlide || m_ranOn >= runOnSlideChanges;
}

bool SceneChangeScanner::BandCourse::isStream() const
{
    return isStreamForGood() || (m_slidesChanged >= 2 && m_gaps > 0 && 2 * m_quickGaps >= m_gaps);
}

void SceneChangeScanner::finish()
{
    if (m_band)
        endBand();
}

bool SceneChangeScanner::inCaptions(const SceneSample& sample, int block) const
{
    if (!m_bandLeftOut || m_captionState != CaptionState::captions || !m_band)
        return false;
    const int columns = RenderingComparison::blockColumns(sample.renderingSize);
    return m_band->contains(block / columns, block % columns);
}

void SceneChangeScanner::removePick(int index)
{
    m_picks.removeAt(index);
    m_pickContents.erase(m_pickContents.begin() + index);
    for (int* held : {&m_referencePick, &m_textPick}) {
        if (*held == index)
            *held = -1;
        else if (*held > index)
            --*held;
    }
    m_bandPicks.removeAll(index);
    for (int& held : m_bandPicks)
        held -= held > index ? 1 : 0;
}

int SceneChangeScanner::insertPick(const ScenePick& pick, Snapshot contents)
{
    const int index = int(std::upper_bound(m_picks.begin(), m_picks.end(), pick.timeSeconds,
                                           [](double time, const ScenePick& other) { return time < other.timeSeconds; })
                          - m_picks.begin());
    m_picks.insert(index, pick);
    m_pickContents.insert(m_pickContents.begin() + index, std::move(contents));
    for (int* held : {&m_referencePick, &m_textPick})
        *held += *held >= index ? 1 : 0;
    for (int& held : m_bandPicks)
        held += held >= index ? 1 : 0;
    return index;
}

void SceneChangeScanner::followTyping(const SceneSample& sample)
{
    m_typingSeconds = sample.timeSeconds;
    // The last pick showed a state that had held for less than the settle
    // time when typing went on (a line begun: its number, the caret on it):
    // it was taken while typing.
    if (m_textPick >= 0 && m_textPick == int(m_picks.size()) - 1 && m_textPickChangeSeconds
        && sample.timeSeconds - *m_textPickChangeSeconds < settleSeconds + 0.5) {
        removePick(m_textPick);
    }
    m_textPick = -1;
}

std::vector<uint8_t> SceneChangeScanner::movedThings(const SceneSample& sample, const Snapshot& picture, const RenderingComparison& now,
                                                     const std::vector<int>& changed)
{
    // The changed blocks in connected parts; a part whose changed pixels
    // the picture showed, shifted, where another part is in the sample was
    // a thing that moved there (a speaker's inset to another corner): the
    // one shows what the slide holds under it, the other the thing.
    std::vector<uint8_t> result;
    if (int(changed.size()) < 2 * movedThingBlocks)
        return result;
    const int columns = RenderingComparison::blockColumns(sample.renderingSize);
    std::vector<int> part(size_t(now.blockCount()), -1);
    std::vector<uint8_t> isChangedBlock(size_t(now.blockCount()), 0);
    for (const int block : changed)
        isChangedBlock[size_t(block)] = 1;
    std::vector<QRect> boxes;
    std::vector<std::vector<int>> members;
    for (const int start : changed) {
        if (part[size_t(start)] >= 0)
            continue;
        const int index = int(boxes.size());
        std::vector<int> open{start};
        part[size_t(start)] = index;
        QRect box;
        std::vector<int> blocks;
        while (!open.empty()) {
            const int block = open.back();
            open.pop_back();
            blocks.push_back(block);
            const QRect rect = now.blockRect(block);
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    if (now.isChanged(x, y))
                        box = box.united(QRect(x, y, 1, 1));
                }
            }
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int row = block / columns + dy;
                    const int column = block % columns + dx;
                    const int other = row * columns + column;
                    if (column < 0 || column >= columns || other < 0 || other >= now.blockCount() || !isChangedBlock[size_t(other)]
                        || part[size_t(other)] >= 0)
                        continue;
                    part[size_t(other)] = index;
                    open.push_back(other);
                }
            }
        }
        boxes.push_back(box);
        members.push_back(std::move(blocks));
    }
    const int width = sample.renderingSize.width();
    const QRect whole(QPoint(0, 0), sample.renderingSize);
    // How much the first picture's pixels in the box differ, on average,
    // from the second's shifted; none where too little of the box is left.
    auto difference = [&](const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, const QRect& box, QPoint shift) -> std::optional<double> {
        const QRect area = box.intersected(whole).intersected(whole.translated(-shift)).adjusted(2, 2, -2, -2);
        if (area.width() < RenderingComparison::blockSize || area.height() < RenderingComparison::blockSize)
            return std::nullopt;
        int64_t sum = 0;
        int64_t count = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2) {
            for (int x = area.left(); x <= area.right(); x += 2) {
                sum += std::abs(int(first[size_t(y) * size_t(width) + size_t(x)]) - int(second[size_t(y + shift.y()) * size_t(width) + size_t(x + shift.x())]));
                ++count;
            }
        }
        return double(sum) / double(std::max<int64_t>(1, count));
    };
    // The first picture's box is found in the second at the shift, near the
    // given one, and only there: a picture of its own (a speaker, a
    // photograph), not a flat area or a stroke that matches wherever it is
    // laid a little off (a bar of a chart).
    auto foundShifted = [&](const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, const QRect& box, QPoint guess) -> std::optional<QPoint> {
        double best = std::numeric_limits<double>::max();
        QPoint bestShift;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                if (const std::optional<double> value = difference(first, second, box, guess + QPoint(dx, dy)); value && *value < best) {
                    best = *value;
                    bestShift = guess + QPoint(dx, dy);
                }
            }
        }
        if (best > MovingRegionTracker::foundDifference)
            return std::nullopt;
        for (const QPoint off : {QPoint(movedThingOffsetPixels, 0), QPoint(-movedThingOffsetPixels, 0), QPoint(0, movedThingOffsetPixels), QPoint(0, -movedThingOffsetPixels)}) {
            const std::optional<double> value = difference(first, second, box, bestShift + off);
            if (value && *value < best + movedThingContrast)
                return std::nullopt;
        }
        return bestShift;
    };
    for (size_t from = 0; from < boxes.size(); ++from) {
        if (int(members[from].size()) < movedThingBlocks)
            continue;
        for (size_t to = 0; to < boxes.size(); ++to) {
            if (to == from || int(members[to].size()) < movedThingBlocks || boxes[from].width() < movedThingWidthPixels
                || boxes[from].height() < movedThingHeightPixels || std::abs(boxes[from].width() - boxes[to].width()) > RenderingComparison::blockSize
                || std::abs(boxes[from].height() - boxes[to].height()) > RenderingComparison::blockSize) {
                continue;
            }
            // The picture's pixels in the one box against the sample's in
            // the other; and not the other way round too: two parts that
            // changed places (rows of a table swapped) are both the slide's.
            const std::optional<QPoint> shift = foundShifted(picture.rendering, sample.rendering, boxes[from], boxes[to].center() - boxes[from].center());
            if (!shift || foundShifted(picture.rendering, sample.rendering, boxes[to], -*shift))
                continue;
            result.resize(size_t(now.blockCount()), 0);
            for (const size_t index : {from, to}) {
                for (const int block : members[index])
                    result[size_t(block)] = 1;
            }
        }
    }
    return result;
}

double SceneChangeScanner::changedShare(const RenderingComparison& comparison, const SceneSample& sample) const
{
    std::vector<uint8_t> excluded = sample.movingBlocks;
    excluded.resize(size_t(comparison.blockCount()), 0);
    for (size_t block = 0; block < excluded.size(); ++block)
        excluded[block] = excluded[block] || !isSet(m_reference->known, int(block));
    return comparison.changedShareOutside(excluded);
}

double SceneChangeScanner::matchedShare(const QSet<QString>& words, const QSet<QString>& others)
{
    if (words.isEmpty())
        return 1.0;
    int matched = 0;
    for (const QString& word : words) {
        if (others.contains(word) || std::any_of(others.begin(), others.end(), [&](const QString& other) { return WordMatch::sameWord(word, other); }))
            ++matched;
    }
    return double(matched) / double(words.size());
}

bool SceneChangeScanner::isSameSlide(const SceneSample& sample, SampleText& text, const Snapshot& earlier) const
{
    const QSet<QString>& words = text.wordSet();
    if (std::min(matchedShare(words, earlier.words), matchedShare(earlier.words, words)) < differentWordsShare)
        return false;
    return !noticedChange(sample, earlier);
}

bool SceneChangeScanner::repeatsEarlierPick(const SceneSample& sample, SampleText& text) const
{
    return std::any_of(m_pickContents.begin(), m_pickContents.end(), [&](const Snapshot& earlier) { return isSameSlide(sample, text, earlier); });
}

bool SceneChangeScanner::isDuplicate(const QSet<QString>& words, uint64_t hash) const
{
    for (const Snapshot& earlier : m_pickContents) {
        if (words.size() >= fewWords) {
            if (ScreenshotCaptureService::wordOverlap(words, earlier.words) >= duplicateWordOverlap)
                return true;
        } else if (ScreenshotCaptureService::hammingDistance(hash, earlier.hash) <= duplicateHashDistance) {
            return true;
        }
    }
    return false;
}

SceneChangeScanner::Snapshot SceneChangeScanner::snapshotOf(const SceneSample& sample, SampleText& text) const
{
    Snapshot snapshot;
    snapshot.rendering = sample.rendering;
    const int blocks = RenderingComparison::blockCount(sample.renderingSize);
    snapshot.known.assign(size_t(std::max(0, blocks)), 1);
    for (int block = 0; block < blocks; ++block)
        snapshot.known[size_t(block)] = isSet(sample.movingBlocks, block) ? 0 : 1;
    snapshot.words = text.wordSet();
    snapshot.hash = sample.differenceHash ? sample.differenceHash() : 0;
    return snapshot;
}

void SceneChangeScanner::setReference(const SceneSample& sample, SampleText& text)
{
    m_reference = snapshotOf(sample, text);
    m_referenceTime = sample.timeSeconds;
    m_referencePick = -1;
}

void SceneChangeScanner::learnReference(const SceneSample& sample, bool settled)
{
    if (!m_reference || m_reference->rendering.size() != sample.rendering.size())
        return;
    // The pick the reference was taken at learns with it while the sample
    // still shows that pick's slide (a pointer moved off a word), never from
    // another picture (a camera cut in over the slide): asked once, when
    // there is something to learn.
    Snapshot* pick = m_referencePick >= 0 ? &m_pickContents[size_t(m_referencePick)] : nullptr;
    std::optional<bool> pickShown;
    auto learnsPick = [&] {
        if (!pick)
            return false;
        if (!pickShown)
            pickShown = !noticedChange(sample, *pick);
        return *pickShown;
    };
    for (int block = 0; block < int(m_reference->known.size()); ++block) {
        if (isSet(sample.vacatedBlocks, block)) {
            m_reference->known[size_t(block)] = 0;
            if (learnsPick())
                pick->known[size_t(block)] = 0;
        }
        if (!settled || m_reference->known[size_t(block)] || isSet(sample.movingBlocks, block))
            continue;
        const QRect rect = RenderingComparison::blockRect(sample.renderingSize, block);
        for (Snapshot* snapshot : {&*m_reference, learnsPick() ? pick : nullptr}) {
            if (!snapshot)
                continue;
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                const size_t start = size_t(y) * size_t(sample.renderingSize.width()) + size_t(rect.left());
                std::copy_n(sample.rendering.begin() + ptrdiff_t(start), rect.width(), snapshot->rendering.begin() + ptrdiff_t(start));
            }
            snapshot->known[size_t(block)] = 1;
        }
    }
}

QStringList SceneChangeScanner::closingLines() const
{
    QStringList lines;
    lines.append(QStringLiteral("[screenshots] Phase 1 complete: %1 frames sampled, %2 nil (undecodable), %3 timestamps selected, %4 text-slide frames detected")
                     .arg(m_processedCount)
                     .arg(m_undecodableCount)
                     .arg(m_picks.size())
                     .arg(m_textSlideCount));
    if (m_undecodableCount >= 1 && m_undecodableCount == m_processedCount) {
        lines.append(QString::fromUtf8("[screenshots] \u26a0\ufe0f  ALL %1 frames were nil \u2014 codec is likely unreadable by AVAssetImageGenerator "
                                       "(VP9/AV1 in MP4 container). Check that ffmpeg is installed and the transcode path ran.")
                         .arg(m_undecodableCount));
    } else if (m_picks.isEmpty()) {
        lines.append(QString::fromUtf8("[screenshots] Phase 1 found no scene changes \u2014 video content may be static"));
    }
    return lines;
}

} // namespace vellumark
