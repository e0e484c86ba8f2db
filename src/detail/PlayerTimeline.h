#pragma once

#include <QList>
#include <QString>

namespace vellumark {

// Time texts of the player and the positions a seek-to-clear search tests.
class PlayerTimeline
{
public:
    PlayerTimeline() = delete;

    static constexpr double seekToClearStepSeconds = 0.5;
    static constexpr int seekToClearMaximumSteps = 40;

    // "m:ss" under an hour, "h:mm:ss" from an hour on, whole seconds; "—" for
    // zero, negative and non-finite values.
    static QString formatPlayerTime(double seconds);

    // The positions tested from t0 in half-second steps, nearest first, at
    // most 20 s far: backward (direction < 0) down to but not including 0,
    // forward (direction > 0) up to but not including the duration.
    static QList<double> seekToClearCandidates(double startSeconds, int direction, double durationSeconds);
};

} // namespace vellumark
