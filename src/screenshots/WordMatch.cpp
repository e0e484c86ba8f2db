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

namespace {

// The last row of the edit-distance table of wanted against text: at each
// column, the distance of wanted to the text up to there, or, where
// anywhere, to the best stretch of the text that ends there. Empty once a
// whole row is above limit (no later row comes back under it).
std::vector<int> lastDistanceRow(const QString& wanted, const QString& text, int limit, bool anywhere)
{
    std::vector<int> previous(size_t(text.size()) + 1);
    for (qsizetype column = 0; column <= text.size(); ++column)
        previous[size_t(column)] = anywhere ? 0 : int(column);
    std::vector<int> current(previous.size());
    for (qsizetype row = 1; row <= wanted.size(); ++row) {
        current[0] = int(row);
        int rowBest = current[0];
        for (qsizetype column = 1; column <= text.size(); ++column) {
            const int substitution = previous[size_t(column - 1)] + (wanted.at(row - 1) == text.at(column - 1) ? 0 : 1);
            current[size_t(column)] = std::min({previous[size_t(column)] + 1, current[size_t(column - 1)] + 1, substitution});
            rowBest = std::min(rowBest, current[size_t(column)]);
        }
        if (rowBest > limit)
            return {};
        std::swap(previous, current);
    }
    return previous;
}

// Edit distance of the two texts, or limit + 1 once it is known to be
// above the limit.
int editDistance(const QString& first, const QString& second, int limit)
{
    if (std::abs(int(first.size() - second.size())) > limit)
        return limit + 1;
    const std::vector<int> row = lastDistanceRow(first, second, limit, false);
    return row.empty() ? limit + 1 : std::min(row.back(), limit + 1);
}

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
    const QString wanted = core(word).toLower();
    const qsizetype length = wanted.size();
    if (length < 4)
        return false;
    const int allowed = allowedDifferences(length);
    // A stretch of the line may start anywhere.
    const std::vector<int> row = lastDistanceRow(wanted, lineLetters, allowed, true);
    return !row.empty() && *std::min_element(row.begin(), row.end()) <= allowed;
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
