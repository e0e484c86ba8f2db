/*
 * A media-layer result is a variant holding the value at index 0 or a MediaError at index 1, and
 * it succeeded exactly when index 0 is active.
 */
#pragma once

#include "platform/media/MediaError.h"

#include <utility>
#include <variant>

namespace vellumark {

// Either a value or the media error that prevented it.
template<typename Value>
class MediaResult
{
public:
    // Not explicit, so a function returning a MediaResult can return either a plain value or a
    // MediaError.
    MediaResult(Value value)
        : m_content(std::in_place_index<0>, std::move(value))
    {
    }
    MediaResult(MediaError error)
        : m_content(std::in_place_index<1>, std::move(error))
    {
    }

    bool succeeded() const { return m_content.index() == 0; }
    explicit operator bool() const { return succeeded(); }

    // Asking a failed result for its value, or a succeeded one for its error, throws
    // std::bad_variant_access from std::get.
    Value& value() & { return std::get<0>(m_content); }
    const Value& value() const& { return std::get<0>(m_content); }
    Value&& value() && { return std::get<0>(std::move(m_content)); }
    const MediaError& error() const { return std::get<1>(m_content); }

private:
    std::variant<Value, MediaError> m_content;
};

} // namespace vellumark
