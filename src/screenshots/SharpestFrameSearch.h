#pragma once

#include <QImage>
#include <QList>

#include <cstdint>
#include <optional>
#include <vector>

namespace vellumark {

// The window scan after a picked time: candidates at start, start + step,
// ... (never past end − 0.05 s) are scored by sharpness until the content
// changes, and the time of the sharpest one wins; on a tie the earlier one.
class SharpestFrameSearch
{
public:
    static constexpr int renderingWidth = 160;
    static constexpr int renderingHeight = 90;
    static constexpr uint8_t changedPixelThreshold = 20;
    static constexpr double changedShare = 0.15;

    SharpestFrameSearch(int count, double startSeconds, double endSeconds, double stepSeconds);

    struct Candidate
    {
        int index;
        double timeSeconds;
    };
    // The candidates to fetch, in order; those with a negative time are left out.
    const QList<Candidate>& candidates() const { return m_candidates; }
    // How far after a candidate's time its frame may lie.
    double toleranceAfterSeconds() const { return m_stepSeconds * 0.4; }

    // Takes the fetched frame of a candidate, or none when it could not be
    // fetched (the candidate is skipped). Returns false once the content has
    // changed: the search is over and later candidates need not be fetched.
    bool add(const Candidate& candidate, const std::optional<QImage>& frame);

    double bestTimeSeconds() const { return m_bestTime; }
    // Index of the best candidate so far, -1 before any was scored.
    int bestCandidateIndex() const { return m_bestIndex; }

private:
    QList<Candidate> m_candidates;
    double m_stepSeconds;
    double m_bestTime;
    double m_bestScore = -1;
    int m_bestIndex = -1;
    std::optional<std::vector<uint8_t>> m_previousRendering;
    bool m_finished = false;
};

} // namespace vellumark
