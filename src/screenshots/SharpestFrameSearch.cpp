#include "SharpestFrameSearch.h"

#include "screenshots/ScreenshotCaptureService.h"

#include <algorithm>
#include <cstdlib>

namespace vellumark {

SharpestFrameSearch::SharpestFrameSearch(int count, double startSeconds, double endSeconds, double stepSeconds)
    : m_stepSeconds(stepSeconds)
    , m_bestTime(startSeconds)
{
    for (int index = 0; index < count; ++index) {
        const double time = std::min(startSeconds + stepSeconds * index, endSeconds - 0.05);
        if (time >= 0)
            m_candidates.append(Candidate{index, time});
    }
}

bool SharpestFrameSearch::add(const Candidate& candidate, const std::optional<QImage>& frame)
{
    if (m_finished)
        return false;
    if (!frame)
        return true;
    std::vector<uint8_t> rendering = ScreenshotCaptureService::grayscalePixels(*frame, renderingWidth, renderingHeight);
    if (candidate.index >= 2 && m_previousRendering) {
        int changed = 0;
        for (size_t position = 0; position < rendering.size(); ++position) {
            if (std::abs(int(rendering[position]) - int((*m_previousRendering)[position])) > changedPixelThreshold)
                ++changed;
        }
        if (double(changed) / double(renderingWidth * renderingHeight) > changedShare) {
            m_finished = true;
            return false;
        }
    }
    const double score = ScreenshotCaptureService::sharpness(*frame);
    if (score > m_bestScore) {
        m_bestScore = score;
        m_bestTime = candidate.timeSeconds;
        m_bestIndex = candidate.index;
    }
    m_previousRendering = std::move(rendering);
    return true;
}

} // namespace vellumark
