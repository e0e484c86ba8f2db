/*
 * Runs the window scan the header describes. The constructor lays out the candidate times. The
 * caller fetches each candidate's frame at frameSize() and passes it to add() in candidate order.
 * add() stops the scan at the first content change and keeps the sharpest frame seen before it. A
 * picture scan compares each frame with the previous one, while a slide scan compares each frame
 * with the first one.
 */
#include "SharpestFrameSearch.h"

#include "platform/media/VideoFrameReader.h"
#include "screenshots/RenderingComparison.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <algorithm>
#include <cstdlib>

namespace vellumark {

SharpestFrameSearch::SharpestFrameSearch(int count, double startSeconds, double endSeconds, double stepSeconds, SceneChangeRoute route)
    : m_stepSeconds(stepSeconds)
    , m_route(route)
    , m_bestTime(startSeconds)
{
    for (int index = 0; index < count; ++index) {
        // Times are clamped to 0.05 s before the end. With start 10, step 2, end 14.5 and count 4,
        // the times are 10, 12, 14 and 14.45.
        const double time = std::min(startSeconds + stepSeconds * index, endSeconds - 0.05);
        // A candidate is dropped when start is negative or end is under 0.05 s. Dropped candidates
        // keep their place in the numbering, so candidate indices can have gaps.
        if (time >= 0)
            m_candidates.append(Candidate{index, time});
    }
}

QSize SharpestFrameSearch::frameSize() const
{
    return m_route == SceneChangeRoute::textSlide ? QSize(slideRenderingWidth, slideRenderingHeight) : QSize(renderingWidth, renderingHeight);
}

bool SharpestFrameSearch::add(const Candidate& candidate, const std::optional<QImage>& frame)
{
    if (m_finished)
        return false;
    // A frame that could not be fetched leaves both renderings as they were, so the next fetched
    // frame is compared with the last one that arrived.
    if (!frame)
        return true;
    bool changed = false;
    if (m_route == SceneChangeRoute::textSlide) {
        const QSize size(slideRenderingWidth, slideRenderingHeight);
        // Only the first fetched slide frame is stored. Every later frame is smoothed the same way
        // and compared with it, not with its neighbour.
        std::vector<uint8_t> slideRendering = RenderingComparison::smoothed(ScreenshotCaptureService::grayscalePixels(*frame, size.width(), size.height()), size);
        if (!m_firstSlideRendering)
            m_firstSlideRendering = std::move(slideRendering);
        else
            changed = RenderingComparison(*m_firstSlideRendering, slideRendering, size, changedPixelThreshold).largestBlockChangedCount() >= changedBlockPixels;
    } else {
        std::vector<uint8_t> rendering = ScreenshotCaptureService::grayscalePixels(*frame, renderingWidth, renderingHeight);
        // Candidates with index 0 or 1 never count as a change, and neither does a frame when no
        // earlier rendering exists.
        changed = candidate.index >= 2 && m_previousRendering && ScreenshotCaptureService::pixelDifferenceRatio(rendering, *m_previousRendering, changedPixelThreshold) > changedShare;
        m_previousRendering = std::move(rendering);
    }
    if (changed) {
        // From here on, every later add() returns false at once, so the best result comes only
        // from frames before the change.
        m_finished = true;
        return false;
    }
    // Scored at most 160 × 90.
    const QSize scoredSize = VideoFrameReader::fittedSize(frame->size(), QSize(renderingWidth, renderingHeight));
    const double score = ScreenshotCaptureService::sharpness(
        frame->size() == scoredSize ? *frame : frame->scaled(scoredSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // The comparison is strictly greater, so on a tie the earlier candidate keeps the win.
    if (score > m_bestScore) {
        m_bestScore = score;
        m_bestTime = candidate.timeSeconds;
        m_bestIndex = candidate.index;
    }
    return true;
}

} // namespace vellumark
