#pragma once

#include <QString>

#include <optional>

namespace vellumark {

// Finds a phrase in a passage regardless of case and diacritics ("etude"
// finds "Étude"): both sides are decomposed (NFD), their non-spacing marks
// dropped and their case folded, and the match is mapped back to the range
// of the original text. A match starts and ends on whole user-perceived
// characters: the dropped marks and selectors count with the character
// before them, and an occurrence that starts or ends inside a character (one
// flag of a pair, a member of an emoji sequence, the first jamo of a Hangul
// syllable) is passed over for the next one.
namespace PassageTextSearch {

struct Range
{
    qsizetype start = 0;
    qsizetype length = 0;

    bool operator==(const Range& other) const = default;
};

// The first occurrence; nothing for an empty phrase or no match.
std::optional<Range> find(const QString& text, const QString& phrase);

} // namespace PassageTextSearch

} // namespace vellumark
