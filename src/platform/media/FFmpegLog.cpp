#include "platform/media/FFmpegLog.h"

#include <cstdarg>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

namespace vellumark {

namespace {

// The messages written, by the object that gave them and their format (the
// text before its values are filled in), the oldest forgotten first: an
// object freed leaves its address to another.
class WrittenMessages
{
public:
    // Whether the message is new, which it is no more afterwards.
    bool take(const void* object, const char* format)
    {
        const Key key{object, format};
        const std::lock_guard lock(m_mutex);
        if (!m_keys.insert(key).second)
            return false;
        m_order.push_back(key);
        if (m_order.size() > keptMessages) {
            m_keys.erase(m_order.front());
            m_order.pop_front();
        }
        return true;
    }

private:
    using Key = std::pair<const void*, const char*>;
    static constexpr size_t keptMessages = 4096;
    std::mutex m_mutex;
    std::set<Key> m_keys;
    std::deque<Key> m_order;
};

WrittenMessages& writtenMessages()
{
    static WrittenMessages messages;
    return messages;
}

void writeOnce(void* object, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level() || !format)
        return;
    if (writtenMessages().take(object, format))
        av_log_default_callback(object, level, format, arguments);
}

} // namespace

void FFmpegLog::install()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        // FFmpeg's notes on odd files would flood the console; its errors stay.
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(writeOnce);
    });
}

} // namespace vellumark
