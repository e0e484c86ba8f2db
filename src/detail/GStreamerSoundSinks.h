#pragma once

namespace vellumark {

// Keeps the sound of GStreamer players going after a seek and from their
// first Play.
//
// A GStreamer player's PulseAudio sink follows the player's clock (the
// system clock) by reading a clock of its own, which libpulse 16 derives
// from the sound server's timing. Read just after the sound restarts (at
// every seek while playing, and at Play after a seek), that clock can jump
// hours ahead; libpulse never lets it go back, and from then on the sink
// drops or misplaces every sample: the sound and the position stop for
// good while the player says it plays. A busy machine makes the first read
// come early enough far more often, and media with only sound most of all.
// The sinks of this process therefore place their samples by the player's
// clock alone, never reading their own. The clock of a stream that has not
// played yet is put right for the whole process (GStreamerSoundSinks.cpp):
// the sink places the first sound by it.
class GStreamerSoundSinks
{
public:
    GStreamerSoundSinks() = delete;

    // From now on, every PulseAudio sink a GStreamer pipeline of this
    // process takes in places its samples by the pipeline's clock alone.
    // Asked again, it does nothing. Without GStreamer loaded yet it does
    // nothing, and a later call takes effect. Any thread.
    static void keepToThePlayersClock();
};

} // namespace vellumark
