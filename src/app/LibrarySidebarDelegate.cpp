#include "app/LibrarySidebarDelegate.h"

#include "app/LibrarySidebarModel.h"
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

constexpr int horizontalPadding = 12;

RowKind kindOf(const QModelIndex& index)
{
    return index.data(LibrarySidebarModel::kindRole).value<RowKind>();
}

} // namespace

QString LibrarySidebarDelegate::statusText(const QString& statusRaw)
{
    switch (LectureStatusText::fromStoredText(statusRaw)) {
    case LectureStatus::pending: return localized(QStringLiteral("sidebar.status.pending"));
    case LectureStatus::missing: return localized(QStringLiteral("sidebar.status.missing"));
    case LectureStatus::transcribing: return localized(QStringLiteral("sidebar.status.transcribing"));
    case LectureStatus::capturingScreenshots: return localized(QStringLiteral("sidebar.status.capturing_screenshots"));
    case LectureStatus::consolidating: return localized(QStringLiteral("sidebar.status.consolidating"));
    case LectureStatus::generatingPage: return localized(QStringLiteral("sidebar.status.generating_page"));
    case LectureStatus::complete: return localized(QStringLiteral("sidebar.status.complete"));
    case LectureStatus::failed: return localized(QStringLiteral("sidebar.status.failed"));
    }
    return localized(QStringLiteral("sidebar.status.pending"));
}

const LibrarySidebarDelegate::Fonts& LibrarySidebarDelegate::fonts() const
{
    if (!m_fonts) {
        m_fonts = Fonts{TextStyles::font(TextStyle::body), TextStyles::font(TextStyle::caption),
                        TextStyles::font(TextStyle::body, QFont::Medium), TextStyles::font(TextStyle::caption),
                        TextStyles::font(TextStyle::caption, QFont::DemiBold)};
    }
    return *m_fonts;
}

QPixmap LibrarySidebarDelegate::symbol(const QString& name, int size, const QColor& tint, double devicePixelRatio) const
{
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(size).arg(tint.rgba()).arg(devicePixelRatio);
    auto found = m_symbols.constFind(key);
    if (found != m_symbols.constEnd())
        return *found;
    const QPixmap pixmap = ui::Symbols::pixmap(name, size, tint, devicePixelRatio);
    m_symbols.insert(key, pixmap);
    return pixmap;
}

QSize LibrarySidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = option.rect.width();
    switch (kindOf(index)) {
    // The view shows these rows' widgets outside the list.
    case RowKind::emptyPlaceholder:
    case RowKind::syncingPlaceholder:
    case RowKind::newFolder: return {width, 0};
    case RowKind::folderHeader: return {width, 30};
    case RowKind::unfiledHeader: return {width, 26};
    case RowKind::lecture:
        return {width, QFontMetrics(fonts().title).height() + QFontMetrics(fonts().status).height() + 14};
    }
    return QStyledItemDelegate::sizeHint(option, index);
}

void LibrarySidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    switch (kindOf(index)) {
    case RowKind::folderHeader: paintFolderHeader(painter, option, index); return;
    case RowKind::lecture: paintLecture(painter, option, index); return;
    case RowKind::unfiledHeader: {
        painter->save();
        painter->setFont(fonts().captionBold);
        painter->setPen(KitColors::color(ColorToken::secondary, option.palette));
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
    painter->save();
    const bool expanded = index.data(LibrarySidebarModel::expandedRole).toBool();
    const QColor secondary = KitColors::color(ColorToken::secondary, option.palette);
    QRect area = option.rect.adjusted(horizontalPadding, 3, -horizontalPadding, -3);
    const QString chevron = expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
    const int iconSize = 14;
    painter->drawPixmap(QRect(area.left(), area.center().y() - iconSize / 2 + 1, iconSize, iconSize),
                        symbol(chevron, iconSize, secondary, painter->device()->devicePixelRatioF()));
    area.setLeft(area.left() + iconSize + 6);
    painter->drawPixmap(QRect(area.left(), area.center().y() - 8 + 1, 16, 16),
                        symbol(QStringLiteral("folder"), 16, KitColors::color(ColorToken::accent, option.palette),
                               painter->device()->devicePixelRatioF()));
    area.setLeft(area.left() + 16 + 6);

    const QString count = QString::number(index.data(LibrarySidebarModel::lectureCountRole).toInt());
    painter->setFont(fonts().caption);
    painter->setPen(secondary);
    const int countWidth = QFontMetrics(painter->font()).horizontalAdvance(count);
    painter->drawText(QRect(area.right() - countWidth, area.top(), countWidth, area.height()), Qt::AlignVCenter, count);
    area.setRight(area.right() - countWidth - 6);

    painter->setFont(fonts().folderName);
    painter->setPen(KitColors::color(ColorToken::primary, option.palette));
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(painter->font()).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
    painter->restore();
}

void LibrarySidebarDelegate::paintLecture(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(option.rect.adjusted(6, 1, -6, -1)), 6, 6);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(path, KitColors::color(ColorToken::accent, 0.22, option.palette));
    }
    const int indent = index.data(LibrarySidebarModel::indentRole).toInt();
    const QRect area = option.rect.adjusted(horizontalPadding + indent, 7, -horizontalPadding, -7);
    const QFont& titleFont = fonts().title;
    const QFont& statusFont = fonts().status;
    const int titleHeight = QFontMetrics(titleFont).height();

    painter->setFont(titleFont);
    painter->setPen(KitColors::color(ColorToken::primary, option.palette));
    QString title = index.data(Qt::DisplayRole).toString();
    if (title.isEmpty())
        title = QStringLiteral("—");
    painter->drawText(QRect(area.left(), area.top(), area.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, area.width()));

    const QString statusRaw = index.data(LibrarySidebarModel::statusRole).toString();
    ColorToken statusColor = ColorToken::secondary;
    if (statusRaw == QLatin1String("failed") || statusRaw == QLatin1String("missing"))
        statusColor = ColorToken::red;
    else if (statusRaw == QLatin1String("complete"))
        statusColor = ColorToken::green;
    painter->setFont(statusFont);
    painter->setPen(KitColors::color(statusColor, option.palette));
    painter->drawText(QRect(area.left(), area.top() + titleHeight, area.width(), area.height() - titleHeight),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(statusFont).elidedText(statusText(statusRaw), Qt::ElideRight, area.width()));
    painter->restore();
}

} // namespace vellumark
