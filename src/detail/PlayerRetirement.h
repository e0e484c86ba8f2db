#pragma once

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace vellumark {

class PlayerMediaFile;

// Deletes the players a view lets go of once their sound has surely ended.
//
// The sound output of the FFmpeg backend asks the sound server to tell it
// when what it was given has played out: at each pause, and whenever a busy
// machine feeds it too late. An answer that comes after the output was
// deleted ends the program (Qt 6.4 forgets to withdraw the question). The
// answers come within a tenth of a second, on a busy machine too; a player
// let go of is therefore paused and kept without a picture until two
// seconds after it last played or moved, and deleted then. One still for
// longer already goes at once, and so does every GStreamer player.
class PlayerRetirement
{
public:
    PlayerRetirement() = delete;

    // How long a player is kept after it last played or moved.
    static constexpr int stillMilliseconds = 2000;

    // Follows when a new player plays and moves. GUI thread.
    static void follow(QMediaPlayer* player);

    // Takes a followed player, its audio output (or none) and the file it
    // reads, which stays open while the player lives. The player is paused
    // and loses its video output and its parent at once, and is deleted
    // once still for long enough, its outputs and file after it. GUI thread.
    static void retire(QMediaPlayer* player, QAudioOutput* audioOutput, std::unique_ptr<PlayerMediaFile> file);

    // Deletes every retired player, waiting for the ones not yet still for
    // long enough (a wait no longer than the time above): as the
    // application object goes, and at the end of a test case. GUI thread.
    static void releaseAll();
};

} // namespace vellumark
