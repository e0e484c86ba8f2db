#include "detail/GStreamerSoundSinks.h"

#include <glib-object.h>

#include <cstring>
#include <mutex>

namespace vellumark {

namespace {

gboolean takeInSink(GSignalInvocationHint*, guint valueCount, const GValue* values, gpointer)
{
    // A bin's "element-added": the bin, then the element it took in.
    if (valueCount < 2 || !G_VALUE_HOLDS_OBJECT(&values[1]))
        return TRUE;
    GObject* element = static_cast<GObject*>(g_value_get_object(&values[1]));
    if (!element || std::strcmp(G_OBJECT_TYPE_NAME(element), "GstPulseSink") != 0)
        return TRUE;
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
}

} // namespace vellumark
