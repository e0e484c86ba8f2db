#pragma once

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

#include <optional>

namespace vellumark {

class ExportLocationLookup;
class Lecture;
class LectureThumbnailLoader;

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

    // Where the rows' pictures and export badges come from; without them a
    // row shows the placeholder symbol and no badge.
    void setThumbnailLoader(LectureThumbnailLoader* loader);
    void setExportLocations(ExportLocationLookup* lookup);
    // The export badge drawn on the lecture's row, if any.
    std::optional<QString> exportBadgeSymbol(const Lecture& lecture) const;

private:
    // Fonts and tinted symbols are made once: a long list scrolls without
    // rendering an icon per row and frame.
    struct Fonts
    {
        QFont title;
        QFont status;
        QFont folderName;
        QFont caption;
        QFont captionBold;
    };
    const Fonts& fonts() const;

    void paintFolderHeader(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintLecture(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    mutable std::optional<Fonts> m_fonts;
    QPointer<LectureThumbnailLoader> m_thumbnails;
    QPointer<ExportLocationLookup> m_exportLocations;
};

} // namespace vellumark
