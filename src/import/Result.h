#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace vellumark {

// Either a value or the error that kept an operation from producing one.
template<typename Value, typename Error>
class Result
{
public:
    // A default error; lets the result be made before it is known.
    Result() : m_content(std::in_place_index<1>) {}
    Result(Value value) : m_content(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_content(std::in_place_index<1>, std::move(error)) {}

    bool succeeded() const { return m_content.index() == 0; }
    const Value& value() const { return std::get<0>(m_content); }
    const Error& error() const { return std::get<1>(m_content); }

private:
    std::variant<Value, Error> m_content;
};

} // namespace vellumark
