#pragma once

#include <QString>

#include <exception>
#include <string>

namespace vellumark {

// A model that the user has not downloaded yet.
class WhisperModelError : public std::exception
{
public:
    enum class Kind { notDownloaded };

    explicit WhisperModelError(Kind kind = Kind::notDownloaded);

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    Kind m_kind;
    std::string m_text;
};

} // namespace vellumark
