#pragma once

#include <QString>

namespace vellumark {

// Words compared as a reader compares them: the text recognition reads the
// same word a little differently from one frame to the next ("cell", "cel",
// "cell:", "celI"), and a reader still sees the same word.
class WordMatch
{
public:
    WordMatch() = delete;

    // The word without punctuation at either end; the word itself when it
    // has no letter or digit.
    static QString core(const QString& word);
    // The same word: equal cores, or cores one letter apart when the longer
    // has four letters or more, two apart from nine letters on.
    static bool sameWord(const QString& first, const QString& second);
    // The word within a line's text as read, spaces left out: the
    // recognition also splits a word in two or runs two together ("pumps
    // spend", "pumpsispend"). Allows the same differences as sameWord; only
    // for words of four letters or more.
    static bool appearsIn(const QString& word, const QString& lineLetters);
    // Lower case, without white space.
    static QString letters(const QString& text);
};

} // namespace vellumark
