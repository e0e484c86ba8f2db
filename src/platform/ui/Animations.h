#pragma once

class QVariantAnimation;

namespace vellumark::ui {

// The one process-wide switch for animations. Off, every animation started
// through run() jumps to its end value at once. Off from the start when the
// environment variable VELLUMARK_ANIMATIONS is "0" (the tests set it).
class Animations
{
public:
    static bool enabled();
    static void setEnabled(bool enabled);

    // Starts the animation with the duration, or finishes it at once when
    // animations are off. The animation deletes itself when it stops if
    // deleteWhenStopped is set.
    static void run(QVariantAnimation* animation, int durationMilliseconds, bool deleteWhenStopped = false);
};

} // namespace vellumark::ui
