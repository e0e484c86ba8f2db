/*
 * Keeps the folder list in name order. orderAfterCreating rebuilds the whole order around a new
 * folder and writes each folder's position back as its sortOrder. trimmedFolderName cleans a typed
 * name before it is stored.
 */
#include "app/FolderOrdering.h"

#include "library/LectureFolder.h"
#include "library/LocalizedStandardOrder.h"

#include <QCollator>

#include <algorithm>

namespace vellumark::FolderOrdering {

QList<LectureFolder*> orderAfterCreating(const QList<LectureFolder*>& folders, LectureFolder* created)
{
    QList<LectureFolder*> order = folders;
    order.append(created);
    QCollator collator(LocalizedStandardOrder::locale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // stable_sort keeps names that the collator calls equal, such as "Math" and "math", in their
    // current order, and the new folder sorts after the existing ones.
    std::stable_sort(order.begin(), order.end(), [&collator](const LectureFolder* left, const LectureFolder* right) {
        return collator.compare(left->name(), right->name()) < 0;
    });
    for (int position = 0; position < order.size(); ++position)
        order[position]->setSortOrder(position);
    return order;
}

QString trimmedFolderName(const QString& draft)
{
    // Tabs and every space separator (no-break and ideographic spaces too).
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = draft.size();
    // Only leading and trailing blanks are removed and inner ones stay; a draft made only of
    // blanks gives an empty string.
    while (begin < end && isBlank(draft[begin]))
        ++begin;
    while (end > begin && isBlank(draft[end - 1]))
        --end;
    return draft.mid(begin, end - begin);
}

} // namespace vellumark::FolderOrdering
