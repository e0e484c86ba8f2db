#include "detail/GStreamerSoundSinks.h"

#include <glib-object.h>

#include <QtGlobal>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include <dlfcn.h>
#include <sys/time.h>

// The time of a PulseAudio stream that has not played yet is no time at all.
//
// libpulse 16 keeps a stream's time with a smoother that is paused while the
// stream is corked; a smoother paused before its stream ever played reports
// the wall time since it was paused, which for a stream made corked is the
// time since the stream was made. GStreamer's PulseAudio sink makes its
// stream corked as a player loads, and places the first sound it plays by
// that time: at a player's first Play the sound lands as far into a stream
// that has played nothing yet as the player stood paused since it loaded (a
// run that follows the transcription keeps it paused for minutes), and the
// server plays the gap as silence first. A player without a picture stands
// still meanwhile; one with a picture plays it without sound, and keeps the
// sound that far behind the picture until it is paused and played again.
// Once a stream played, its time is right.
//
// This process's streams therefore take this function for libpulse's: a
// stream that is corked and has played nothing (its server side has read
// nothing from it) is at time 0; any other is asked of libpulse. The
// executables export it, so that libpulse's users in the process find it
// first.
namespace {

struct pa_stream;
using pa_usec_t = std::uint64_t;
// libpulse's timing information, as its interface declares it.
struct TimingInfo
{
    timeval timestamp;
    int synchronized_clocks;
    pa_usec_t sink_usec;
    pa_usec_t source_usec;
    pa_usec_t transport_usec;
    int playing;
    int write_index_corrupt;
    std::int64_t write_index;
    int read_index_corrupt;
    std::int64_t read_index;
    pa_usec_t configured_sink_usec;
    pa_usec_t configured_source_usec;
    std::int64_t since_underrun;
};

struct PulseStreams
{
    int (*getTime)(pa_stream*, pa_usec_t*) = nullptr;
    int (*isCorked)(const pa_stream*) = nullptr;
    const TimingInfo* (*timingInfo)(pa_stream*) = nullptr;
};

// libpulse's own functions (it is loaded: its caller is in it or uses it).
const PulseStreams& pulseStreams()
{
    static const PulseStreams functions = [] {
        PulseStreams found;
        if (void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_NOLOAD)) {
            found.getTime = reinterpret_cast<int (*)(pa_stream*, pa_usec_t*)>(dlsym(library, "pa_stream_get_time"));
            found.isCorked = reinterpret_cast<int (*)(const pa_stream*)>(dlsym(library, "pa_stream_is_corked"));
            found.timingInfo = reinterpret_cast<const TimingInfo* (*)(pa_stream*)>(dlsym(library, "pa_stream_get_timing_info"));
        }
        return found;
    }();
    return functions;
}

} // namespace

extern "C" Q_DECL_EXPORT int pa_stream_get_time(pa_stream* stream, pa_usec_t* time)
{
    const PulseStreams& pulse = pulseStreams();
    if (!pulse.getTime)
        return -1;
    if (pulse.isCorked && pulse.timingInfo && pulse.isCorked(stream) == 1) {
        const TimingInfo* timing = pulse.timingInfo(stream);
        if (timing && !timing->read_index_corrupt && timing->read_index == 0) {
            if (time)
                *time = 0;
            return 0;
        }
    }
    return pulse.getTime(stream, time);
}

namespace vellumark {

namespace {

// The sink the backend took in last on each thread, held until taken.
thread_local GObject* t_latestSink = nullptr;

gboolean takeInSink(GSignalInvocationHint*, guint valueCount, const GValue* values, gpointer)
{
    // A bin's "element-added": the bin, then the element it took in.
    if (valueCount < 2 || !G_VALUE_HOLDS_OBJECT(&values[1]))
        return TRUE;
    GObject* element = static_cast<GObject*>(g_value_get_object(&values[1]));
    if (!element || std::strcmp(G_OBJECT_TYPE_NAME(element), "GstPulseSink") != 0)
        return TRUE;
    if (t_latestSink)
        g_object_unref(t_latestSink);
    t_latestSink = G_OBJECT(g_object_ref(element));
    // The audio sinks' way to follow the pipeline's clock: "none" places the
    // samples by that clock as calibrated when the sound starts, without
    // reading the sink's own.
    GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "slave-method");
    if (!property || !G_IS_PARAM_SPEC_ENUM(property))
        return TRUE;
    const GEnumValue* none = g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(property)->enum_class, "none");
    if (!none)
        return TRUE;
    GValue method = G_VALUE_INIT;
    g_value_init(&method, property->value_type);
    g_value_set_enum(&method, none->value);
    g_object_set_property(element, "slave-method", &method);
    g_value_unset(&method);
    // Stays for every bin of the process.
    return TRUE;
}

// GStreamer's position query, from the GStreamer library the backend loaded
// (none before it did). GUI thread.
using QueryPosition = gboolean (*)(void* element, int format, gint64* position);
QueryPosition queryPosition()
{
    static QueryPosition function = nullptr;
    if (!function) {
        if (void* library = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_NOLOAD))
            function = reinterpret_cast<QueryPosition>(dlsym(library, "gst_element_query_position"));
    }
    return function;
}

} // namespace

void GStreamerSoundSinks::keepToThePlayersClock()
{
    static std::mutex mutex;
    static bool installed = false;
    const std::lock_guard lock(mutex);
    if (installed)
        return;
    // Known once a GStreamer player was made in this process.
    const GType bin = g_type_from_name("GstBin");
    if (bin == 0)
        return;
    gpointer binClass = g_type_class_ref(bin);
    const guint elementAdded = g_signal_lookup("element-added", bin);
    if (elementAdded != 0) {
        g_signal_add_emission_hook(elementAdded, 0, takeInSink, nullptr, nullptr);
        installed = true;
    }
    g_type_class_unref(binClass);
    // An executable that does not export it leaves libpulse's in place.
    if (dlsym(RTLD_DEFAULT, "pa_stream_get_time") != reinterpret_cast<void*>(&pa_stream_get_time))
        qWarning("[player] the PulseAudio streams keep libpulse's time: a player's first Play may lose as much sound as it stood paused");
}

std::unique_ptr<GStreamerSoundSinks::Sink> GStreamerSoundSinks::takeSinkMadeHere()
{
    if (!t_latestSink)
        return nullptr;
    return std::unique_ptr<Sink>(new Sink(std::exchange(t_latestSink, nullptr)));
}

GStreamerSoundSinks::Sink::~Sink()
{
    g_object_unref(static_cast<GObject*>(m_element));
}

std::optional<qint64> GStreamerSoundSinks::Sink::positionMilliseconds() const
{
    // GStreamer's time format.
    constexpr int timeFormat = 3;
    const QueryPosition query = queryPosition();
    gint64 nanoseconds = -1;
    if (!query || !query(m_element, timeFormat, &nanoseconds) || nanoseconds < 0)
        return std::nullopt;
    return nanoseconds / 1000000;
}

} // namespace vellumark
