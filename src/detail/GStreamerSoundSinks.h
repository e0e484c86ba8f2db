#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

namespace vellumark {

// Keeps the sound of GStreamer players going after a seek and from their
// first Play, and tells where a player's sound is.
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

    // The PulseAudio sink of one GStreamer sound output, held while this
    // lives.
    class Sink
    {
    public:
        ~Sink();
        Sink(const Sink&) = delete;
        Sink& operator=(const Sink&) = delete;

        // Where the sound is, as the sink plays it (or stands paused): the
        // time the player's clock has run since the sink's segment began,
        // in media time. None while the sink has no segment (before its
        // first buffer, and from a seek until the sound there comes in).
        std::optional<qint64> positionMilliseconds() const;

    private:
        friend class GStreamerSoundSinks;
        explicit Sink(void* element)
            : m_element(element)
        {
        }
        void* m_element;
    };

    // The PulseAudio sink that the GStreamer backend took in last on this
    // thread once the hook above is in: the sink of a QAudioOutput just
    // made here (the backend makes it in the output's constructor). None
    // when it took in none since the last call.
    static std::unique_ptr<Sink> takeSinkMadeHere();
};

} // namespace vellumark
