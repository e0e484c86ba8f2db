#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

// One captured frame of a lecture. Identified by id; it has no value
// equality, so assigning a list of them always counts as a change.
struct CapturedScreenshot
{
    QUuid id;
    QImage image;
    // The same frame prepared for display.
    QImage nsImage;
    double timestamp = 0; // seconds from the start of the media

    // A saved screenshot whose file could not be read keeps its place in the
    // list without a picture, so that it is never dropped unseen: a save
    // writes its bytes back as they were, and only the user's removal of it
    // deletes its file.
    struct UnreadableFile
    {
        // The file's name when it was read, for the log.
        QString fileName;
        // Why it could not be read.
        QString reason;
        // The file's bytes; nothing when the file could not be opened, and a
        // save then fails rather than lose it.
        std::optional<QByteArray> bytes;
    };
    std::optional<UnreadableFile> unreadableFile = std::nullopt;
};

} // namespace vellumark
