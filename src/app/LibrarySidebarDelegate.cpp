/*
 * Item delegate for the sidebar that reads each row's kind and data roles from
 * LibrarySidebarModel, fills LibraryRowPainter's row structs and hands the drawing to it; only the
 * unfiled header is drawn here directly. sizeHint gives placeholder and new-folder rows zero
 * height, so they take no space in the list. Thumbnails and export badges come from an optional
 * loader and lookup held through QPointer, so one that has been destroyed reads as absent. The
 * fonts are built once, on first use.
 */
#include "app/LibrarySidebarDelegate.h"

#include "app/ExportLocationLookup.h"
#include "app/LectureThumbnailLoader.h"
#include "app/LibraryRowPainter.h"
#include "app/LibrarySidebarModel.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/LectureStatus.h"
#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QPainter>
#include <QPainterPath>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;
using ui::TextStyle;
using ui::TextStyles;
using RowKind = LibrarySidebarModel::RowKind;

namespace {

// Left and right inset of the unfiled header's label.
constexpr int horizontalPadding = 12;

// An index without a kind yields a default-constructed RowKind.
RowKind kindOf(const QModelIndex& index)
{
    return index.data(LibrarySidebarModel::kindRole).value<RowKind>();
}

} // namespace

// The same lookup paintLecture uses, so callers get exactly the text drawn under a lecture's
// title.
QString LibrarySidebarDelegate::statusText(const QString& statusRaw)
{
    return localized(LectureRowPresentation::status(statusRaw).textKey);
}

void LibrarySidebarDelegate::setThumbnailLoader(LectureThumbnailLoader* loader)
{
    m_thumbnails = loader;
}

void LibrarySidebarDelegate::setExportLocations(ExportLocationLookup* lookup)
{
    m_exportLocations = lookup;
}

// Built on the first call and kept; m_fonts is mutable so the const paint path can fill it.
const LibrarySidebarDelegate::Fonts& LibrarySidebarDelegate::fonts() const
{
    if (!m_fonts) {
        m_fonts = Fonts{TextStyles::font(TextStyle::body), TextStyles::font(TextStyle::caption),
                        TextStyles::font(TextStyle::body, QFont::Medium), TextStyles::font(TextStyle::caption),
                        TextStyles::font(TextStyle::caption, QFont::DemiBold)};
    }
    return *m_fonts;
}

QSize LibrarySidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Rows take the view's width; only the height depends on the kind.
    const int width = option.rect.width();
    switch (kindOf(index)) {
    // The view shows these rows' widgets outside the list.
    case RowKind::emptyPlaceholder:
    case RowKind::syncingPlaceholder:
    case RowKind::newFolder: return {width, 0};
    case RowKind::folderHeader: return {width, LibraryRowPainter::folderRowHeight()};
    // The unfiled header has a fixed height of 26, independent of the font.
    case RowKind::unfiledHeader: return {width, 26};
    case RowKind::lecture: return {width, LibraryRowPainter::lectureRowHeight()};
    }
    // Only reached for a kind outside the enumerators.
    return QStyledItemDelegate::sizeHint(option, index);
}

void LibrarySidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    switch (kindOf(index)) {
    case RowKind::folderHeader: paintFolderHeader(painter, option, index); return;
    case RowKind::lecture: paintLecture(painter, option, index); return;
    case RowKind::unfiledHeader: {
        painter->save();
        // Drop-target tint at 10% accent, lighter than the folder row's 15%.
        if (index.data(LibrarySidebarModel::dropTargetRole).toBool())
            painter->fillRect(option.rect, KitColors::color(ColorToken::accent, 0.10, option.palette));
        painter->setFont(fonts().captionBold);
        painter->setPen(KitColors::color(ColorToken::secondary, option.palette));
        // Inset 6 at the top and 2 at the bottom, so the label sits a little toward the row's
        // lower edge.
        const QRect text = option.rect.adjusted(horizontalPadding, 6, -horizontalPadding, -2);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(painter->font()).elidedText(localized(QStringLiteral("sidebar.unfiled")),
                                                                   Qt::ElideRight, text.width()));
        painter->restore();
        return;
    }
    case RowKind::newFolder:
    case RowKind::emptyPlaceholder:
    case RowKind::syncingPlaceholder: return;
    }
}

void LibrarySidebarDelegate::paintFolderHeader(QPainter* painter, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const
{
    // The name is left empty while renaming, so the rename field does not overlap painted text.
    LibraryRowPainter::FolderRow row;
    // While renamed, the field stands where the name is.
    if (!index.data(LibrarySidebarModel::renamingRole).toBool())
        row.name = index.data(Qt::DisplayRole).toString();
    row.dropTarget = index.data(LibrarySidebarModel::dropTargetRole).toBool();
    row.expanded = index.data(LibrarySidebarModel::expandedRole).toBool();
    row.lectureCount = index.data(LibrarySidebarModel::lectureCountRole).toInt();
    LibraryRowPainter::paintFolderRow(*painter, option.rect, row, option.palette);
}

std::optional<QString> LibrarySidebarDelegate::exportBadgeSymbol(const Lecture& lecture) const
{
    // Without a lookup, or with no recorded export location for the lecture, the row has no badge.
    if (!m_exportLocations)
        return std::nullopt;
    const std::optional<ExportManager::ExportStorageLocation> location = m_exportLocations->location(lecture.id());
    if (!location)
        return std::nullopt;
    // The badge depends on whether a cloud documents location is available as well as where the
    // export was stored.
    return LectureRowPresentation::exportBadgeSymbol(AppPaths::cloudDocumentsURL().has_value(), *location);
}

void LibrarySidebarDelegate::paintLecture(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    // The selection highlight is drawn before the row's content, inset 6 pixels at the sides and 1
    // at top and bottom, as a rounded 22% accent fill.
    if (option.state & QStyle::State_Selected) {
        painter->save();
        QPainterPath path;
        path.addRoundedRect(QRectF(option.rect.adjusted(6, 1, -6, -1)), 6, 6);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(path, KitColors::color(ColorToken::accent, 0.22, option.palette));
        painter->restore();
    }
    // qobject_cast gives null when the role holds no Lecture; such a row gets neither a thumbnail
    // nor a badge.
    auto* lecture = qobject_cast<Lecture*>(index.data(LibrarySidebarModel::lectureRole).value<QObject*>());
    const QString statusRaw = index.data(LibrarySidebarModel::statusRole).toString();
    LibraryRowPainter::LectureRow row;
    row.title = index.data(Qt::DisplayRole).toString();
    row.status = LectureRowPresentation::status(statusRaw);
    row.statusText = localized(row.status.textKey);
    row.indent = index.data(LibrarySidebarModel::indentRole).toInt();
    // The thumbnail is asked for by id, keyframe data and local file path; no result leaves
    // picture null, so the placeholder symbol is drawn.
    if (lecture && m_thumbnails) {
        const std::optional<LectureThumbnailLoader::Thumbnail> thumbnail
            = m_thumbnails->thumbnail({lecture->id(), lecture->keyframeData(), lecture->localFilePath()});
        if (thumbnail)
            row.picture = thumbnail->image;
    }
    if (lecture)
        row.badgeSymbol = exportBadgeSymbol(*lecture);
    LibraryRowPainter::paintLectureRow(*painter, option.rect, row, option.palette);
}

} // namespace vellumark
