#include "WordMatch.h"

#include <algorithm>
#include <vector>

namespace vellumark {

QString WordMatch::core(const QString& word)
{
    qsizetype start = 0;
    qsizetype end = word.size();
    while (start < end && !word.at(start).isLetterOrNumber())
        ++start;
    while (end > start && !word.at(end - 1).isLetterOrNumber())
        --end;
    return start == end ? word : word.mid(start, end - start);
}

int WordMatch::editDistance(const QString& first, const QString& second, int limit)
{
    const qsizetype firstLength = first.size();
    const qsizetype secondLength = second.size();
    if (std::abs(int(firstLength - secondLength)) > limit)
        return limit + 1;
    std::vector<int> previous(size_t(secondLength) + 1);
    std::vector<int> current(size_t(secondLength) + 1);
    for (qsizetype column = 0; column <= secondLength; ++column)
        previous[size_t(column)] = int(column);
    for (qsizetype row = 1; row <= firstLength; ++row) {
        current[0] = int(row);
        int rowBest = current[0];
        for (qsizetype column = 1; column <= secondLength; ++column) {
            const int substitution = previous[size_t(column - 1)] + (first.at(row - 1) == second.at(column - 1) ? 0 : 1);
            current[size_t(column)] = std::min({previous[size_t(column)] + 1, current[size_t(column - 1)] + 1, substitution});
            rowBest = std::min(rowBest, current[size_t(column)]);
        }
        if (rowBest > limit)
            return limit + 1;
        std::swap(previous, current);
    }
    return std::min(previous[size_t(secondLength)], limit + 1);
}

namespace {

int allowedDifferences(qsizetype length)
{
    return length >= 9 ? 2 : length >= 4 ? 1 : 0;
}

} // namespace

QString WordMatch::letters(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar character : text.toLower()) {
        if (!character.isSpace())
            result.append(character);
    }
    return result;
}

bool WordMatch::appearsIn(const QString& word, const QString& lineLetters)
{
    const QString wanted = core(word);
    const qsizetype length = wanted.size();
    if (length < 4)
        return false;
    const int allowed = allowedDifferences(length);
    // Edit distance of the word to the best matching stretch of the line:
    // a stretch may start anywhere.
    std::vector<int> previous(size_t(lineLetters.size()) + 1, 0);
    std::vector<int> current(previous.size());
    for (qsizetype row = 1; row <= length; ++row) {
        current[0] = int(row);
        for (qsizetype column = 1; column <= lineLetters.size(); ++column) {
            const int substitution = previous[size_t(column - 1)] + (wanted.at(row - 1) == lineLetters.at(column - 1) ? 0 : 1);
            current[size_t(column)] = std::min({previous[size_t(column)] + 1, current[size_t(column - 1)] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return *std::min_element(previous.begin(), previous.end()) <= allowed;
}

bool WordMatch::sameWord(const QString& first, const QString& second)
{
    if (first == second)
        return true;
    const QString firstCore = core(first);
    const QString secondCore = core(second);
    if (firstCore == secondCore)
        return true;
    const int allowed = allowedDifferences(std::max(firstCore.size(), secondCore.size()));
    return allowed > 0 && editDistance(firstCore, secondCore, allowed) <= allowed;
}

} // namespace vellumark
