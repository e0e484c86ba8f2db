#pragma once

#include <QString>

namespace vellumark {

// A failure of a tool check, installation or update: where it comes from
// ("FFmpegInstaller", "Network", "FileSystem", "Process"), a code and a
// description in plain English for the log.
struct ToolError
{
    QString domain;
    int code = 0;
    QString description;

    static ToolError network(const QString& description) { return {QStringLiteral("Network"), 0, description}; }
    static ToolError fileSystem(const QString& description) { return {QStringLiteral("FileSystem"), 0, description}; }
    static ToolError ffmpegInstaller(int code, const QString& description)
    {
        return {QStringLiteral("FFmpegInstaller"), code, description};
    }
    // "Network: the server answered with HTTP status 404."
    QString debugText() const;
};

} // namespace vellumark
