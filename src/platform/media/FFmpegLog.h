#pragma once

namespace vellumark {

// What FFmpeg writes to the log (standard error) in this process, for the
// application's own reading and for the player's decoding alike: errors
// only, and each message once for the object that gives it (a decoder,
// a parser, a demuxer). A damaged file otherwise gets a line for every
// packet, more than a thousand a second while it plays, for as long as it
// is shown.
class FFmpegLog
{
public:
    FFmpegLog() = delete;

    // Takes over FFmpeg's log for the whole process; later calls do nothing.
    static void install();
};

} // namespace vellumark
