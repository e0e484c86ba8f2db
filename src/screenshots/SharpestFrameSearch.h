#pragma once

#include "screenshots/ScenePick.h"

#include <QImage>
#include <QList>

#include <cstdint>
#include <optional>
#include <vector>

namespace vellumark {

// The window scan after a picked time: candidates at start, start + step,
// ... (never past end − 0.05 s) are scored by sharpness until the content
// changes, and the time of the sharpest one wins; on a tie the earlier one.
//
// What counts as a change depends on the pick. After a scene picked as a
// picture, a frame from the third on that differs from the one before in
// more than 15 % of its pixels (at 160 × 90). After a text slide, any frame
// whose content differs from the slide's first frame in any one block by as
// much as the scan notices at a glance, compared as the scan compares its
// samples (RenderingComparison, at 640 × 360): the next slide may differ in
// one operator only, and may well be the sharper one.
class SharpestFrameSearch
{
public:
    static constexpr int renderingWidth = 160;
    static constexpr int renderingHeight = 90;
    static constexpr int slideRenderingWidth = 640;
    static constexpr int slideRenderingHeight = 360;
    static constexpr uint8_t changedPixelThreshold = 20;
    static constexpr double changedShare = 0.15;
    static constexpr int changedBlockPixels = 12;

    SharpestFrameSearch(int count, double startSeconds, double endSeconds, double stepSeconds,
                        SceneChangeRoute route = SceneChangeRoute::visual);

    struct Candidate
    {
        int index;
        double timeSeconds;
    };
    // The candidates to fetch, in order; those with a negative time are left out.
    const QList<Candidate>& candidates() const { return m_candidates; }
    // How far after a candidate's time its frame may lie.
    double toleranceAfterSeconds() const { return m_stepSeconds * 0.4; }

    // The size frames need at most for the search: 640 × 360 after a text
    // slide, 160 × 90 after a picture.
    QSize frameSize() const;

    // Takes the fetched frame of a candidate, or none when it could not be
    // fetched (the candidate is skipped); frames are scored at most 160 × 90.
    // Returns false once the content has changed: the search is over and
    // later candidates need not be fetched.
    bool add(const Candidate& candidate, const std::optional<QImage>& frame);

    double bestTimeSeconds() const { return m_bestTime; }
    // Index of the best candidate so far, -1 before any was scored.
    int bestCandidateIndex() const { return m_bestIndex; }

private:
    QList<Candidate> m_candidates;
    double m_stepSeconds;
    SceneChangeRoute m_route;
    double m_bestTime;
    double m_bestScore = -1;
    int m_bestIndex = -1;
    // The rendering of the last frame fetched (pictures).
    std::optional<std::vector<uint8_t>> m_previousRendering;
    // The comparison rendering of the first frame fetched (text slides).
    std::optional<std::vector<uint8_t>> m_firstSlideRendering;
    bool m_finished = false;
};

} // namespace vellumark
