#include "SharpestFrameSearch.h"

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
        const double time = std::min(startSeconds + stepSeconds * index, endSeconds - 0.05);
        if (time >= 0)
            m_candidates.append(Candidate{index, time});
    }
}

double SharpestFrameSearch::changedPixels(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second)
{
    int changed = 0;
    for (size_t position = 0; position < first.size(); ++position) {
        if (std::abs(int(first[position]) - int(second[position])) > changedPixelThreshold)
            ++changed;
    }
    return double(changed) / double(renderingWidth * renderingHeight);
}

bool SharpestFrameSearch::add(const Candidate& candidate, const std::optional<QImage>& frame)
{
    if (m_finished)
        return false;
    if (!frame)
        return true;
    std::vector<uint8_t> rendering = ScreenshotCaptureService::grayscalePixels(*frame, renderingWidth, renderingHeight);
    bool changed = false;
    if (m_route == SceneChangeRoute::textSlide)
        changed = m_firstRendering && changedPixels(rendering, *m_firstRendering) > changedSlideShare;
    else
        changed = candidate.index >= 2 && m_previousRendering && changedPixels(rendering, *m_previousRendering) > changedShare;
    if (changed) {
        m_finished = true;
        return false;
    }
    const double score = ScreenshotCaptureService::sharpness(*frame);
    if (score > m_bestScore) {
        m_bestScore = score;
        m_bestTime = candidate.timeSeconds;
        m_bestIndex = candidate.index;
    }
    if (!m_firstRendering)
        m_firstRendering = rendering;
    m_previousRendering = std::move(rendering);
    return true;
}

} // namespace vellumark
