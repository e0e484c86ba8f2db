/*
 * Holds one atomic on/off switch, first read from the environment, and starts animations with zero
 * duration when it is off, so they jump straight to their end value.
 */
#include "platform/ui/Animations.h"

#include <QVariantAnimation>

#include <atomic>

namespace vellumark::ui {

namespace {
std::atomic<bool>& switchState()
{
    // Any value but "0", an unset variable included, leaves animations on.
    static std::atomic<bool> state(qEnvironmentVariable("VELLUMARK_ANIMATIONS") != QStringLiteral("0"));
    return state;
}
} // namespace

bool Animations::enabled()
{
    return switchState().load();
}

void Animations::setEnabled(bool enabled)
{
    switchState().store(enabled);
}

void Animations::run(QVariantAnimation* animation, int durationMilliseconds, bool deleteWhenStopped)
{
    const auto policy = deleteWhenStopped ? QAbstractAnimation::DeleteWhenStopped : QAbstractAnimation::KeepWhenStopped;
    animation->setDuration(enabled() ? durationMilliseconds : 0);
    animation->start(policy);
}

} // namespace vellumark::ui
