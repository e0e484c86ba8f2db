#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

// Where the player's MP4 rewraps of lectures' videos live: in the
// application's cache folder, one folder per lecture,
// "<cache>/io.tessolin.Vellumark/player/<ID>/<key>.mp4". The key is made
// from the video's path, size and modification time, so a video that is
// replaced or downloaded again has a rewrap of its own and is never played
// from the rewrap of another. A lecture's folder holds its rewraps and the
// temporaries of those being written; they go with the lecture, and the
// folder with them when nothing else is in it. Any thread.
class PlayerRewrapCache
{
public:
    PlayerRewrapCache() = delete;

    static QString lectureFolder(const QUuid& lectureID);
    // The rewrap of the video as the file is now; none when the file cannot
    // be looked at.
    static std::optional<QString> pathFor(const QUuid& lectureID, const QString& videoPath);
    // Whether a folder entry is named as a rewrap is.
    static bool isRewrapName(const QByteArray& name);
    // Removes from the lecture's folder the rewraps other than the one kept
    // (a file name; none kept when empty) and the temporaries that no live
    // process writes. Nothing else there is touched, nor what a link in the
    // folder's place points at.
    static void removeLeftovers(const QUuid& lectureID, const QString& kept);
    // Removes the lecture's rewraps, the temporaries no live process writes
    // and then the folder when nothing else is in it (a link in its place
    // goes, never what it points at).
    static void remove(const QUuid& lectureID);
};

} // namespace vellumark
