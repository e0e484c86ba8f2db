#pragma once

#include <QByteArrayView>

#include <optional>

namespace vellumark {

// The number of words in a stored transcript (a JSON array of segments):
// the maximal runs of characters that are not white space in every
// segment's text. A transcript that does not decode as a list of segments
// has none, exactly as TranscriptSegment::decodeList() decides.
//
// The count reads the bytes once without building the segments, about
// twenty times faster than decoding them; any input off the well-formed
// path (an escaped key, a repeated field, a surrogate escape, a missing
// field...) is decided by the full decoder instead.
class TranscriptWordCount
{
public:
    TranscriptWordCount() = delete;

    static int count(QByteArrayView json);
    // The single reading alone: nothing where it leaves the decision to the
    // full decoder.
    static std::optional<int> quickCount(QByteArrayView json);
};

} // namespace vellumark
