#pragma once

#include <QStyledItemDelegate>

namespace vellumark {

// Draws the sidebar's rows by their kind: folder headers with their chevron,
// symbol, name and count, the unfiled header, lecture rows with title and
// status. Placeholder and new-folder rows carry widgets of their own and are
// only given their height here.
class LibrarySidebarDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The status text shown under a lecture's title.
    static QString statusText(const QString& statusRaw);

private:
    void paintFolderHeader(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintLecture(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

} // namespace vellumark
