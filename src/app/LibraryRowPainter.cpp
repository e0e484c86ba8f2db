/*
 * Paints the sidebar's lecture and folder rows with a QPainter from ready-made row structs, and
 * reports the row heights those paintings need. The height functions use the same fonts, gaps and
 * padding constants as the paint functions, so a rect of the reported height fits the thumbnail
 * and both text lines. Both paint functions save the painter state on entry and restore it on
 * exit, so the caller's pen, font and render hints are left as they were. folderNameRect repeats
 * the folder row's horizontal layout so a rename field can sit exactly over the painted name.
 */
#include "app/LibraryRowPainter.h"

#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;
using ui::Symbols;
using ui::TextStyle;
using ui::TextStyles;

namespace {

// The thumbnail's size comes from the presentation type, so the core's image size and the painted
// frame agree.
constexpr int thumbnailWidth = LectureRowPresentation::thumbnailSize.width();
constexpr int thumbnailHeight = LectureRowPresentation::thumbnailSize.height();
constexpr int rowPadding = 2;
constexpr int folderPadding = 3;

// Maps the core's status colour onto a palette token; the return after the switch covers a value
// outside the four enumerators.
ColorToken statusToken(LectureRowPresentation::StatusColour colour)
{
    switch (colour) {
    case LectureRowPresentation::StatusColour::orange: return ColorToken::orange;
    case LectureRowPresentation::StatusColour::green: return ColorToken::green;
    case LectureRowPresentation::StatusColour::red: return ColorToken::red;
    case LectureRowPresentation::StatusColour::secondary: return ColorToken::secondary;
    }
    return ColorToken::secondary;
}

// Renders the symbol at the device's pixel ratio so it stays sharp on high-density screens, then
// centres it in box; a 20-pixel box with a 14-pixel symbol puts it 3 pixels in.
void drawSymbol(QPainter& painter, const QString& symbol, const QRect& box, int size, const QColor& tint)
{
    const QPixmap pixmap = Symbols::pixmap(symbol, size, tint, painter.device()->devicePixelRatioF());
    const QRect target(box.x() + (box.width() - size) / 2, box.y() + (box.height() - size) / 2, size, size);
    painter.drawPixmap(target, pixmap);
}

} // namespace

// Title line, a 3-pixel gap and the status line, the same sum paintLectureRow centres; e.g. lines
// of 17 and 14 give 34, and if the thumbnail is shorter the row is 34 + 2·2 + 4 = 42.
int LibraryRowPainter::lectureRowHeight()
{
    const int text = QFontMetrics(TextStyles::font(TextStyle::callout)).height() + 3 + QFontMetrics(TextStyles::font(TextStyle::caption2)).height();
    return std::max(thumbnailHeight, text) + 2 * rowPadding + 4;
}

// The 18 matches the folder icon's box, so the row never gets shorter than the icon even with a
// small callout font.
int LibraryRowPainter::folderRowHeight()
{
    return std::max(QFontMetrics(TextStyles::font(TextStyle::callout)).height(), 18) + 2 * folderPadding + 4;
}

void LibraryRowPainter::paintLectureRow(QPainter& painter, const QRect& rect, const LectureRow& row, const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Lectures inside a folder are shifted right by their indent; 8 pixels are kept free on both
    // sides.
    const QRect content = rect.adjusted(8 + row.indent, rowPadding, -8, -rowPadding);

    // Thumbnail: the picture fills the rounded frame, overflow clipped.
    const QRect thumbnail(content.x(), content.y() + (content.height() - thumbnailHeight) / 2, thumbnailWidth, thumbnailHeight);
    QPainterPath frame;
    frame.addRoundedRect(thumbnail, 6, 6);
    painter.fillPath(frame, KitColors::color(ColorToken::quaternary, palette));
    // KeepAspectRatioByExpanding covers the whole frame; e.g. a 400×300 picture in a 60×40 frame
    // scales to 60×45 and starts 2 pixels above the frame, the overflow being clipped by the
    // rounded path.
    if (!row.picture.isNull()) {
        // A nested save keeps the clip path from reaching the text drawn after the thumbnail.
        painter.save();
        painter.setClipPath(frame);
        const QSize scaled = row.picture.size().scaled(thumbnail.size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(thumbnail.x() + (thumbnail.width() - scaled.width()) / 2, thumbnail.y() + (thumbnail.height() - scaled.height()) / 2,
                           scaled.width(), scaled.height());
        painter.drawImage(target, row.picture);
        painter.restore();
    } else {
        drawSymbol(painter, QString::fromLatin1(LectureRowPresentation::placeholderSymbol), thumbnail,
                   TextStyles::pixelSize(TextStyle::caption2) + 2, KitColors::color(ColorToken::tertiary, palette));
    }

    // Text column: the title over the status line.
    const int textLeft = thumbnail.right() + 1 + 12;
    const QFont titleFont = TextStyles::font(TextStyle::callout);
    const QFont statusFont = TextStyles::font(TextStyle::caption2);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics statusMetrics(statusFont);
    // Must match the sum in lectureRowHeight, or the text block is no longer centred in the row.
    const int textHeight = titleMetrics.height() + 3 + statusMetrics.height();
    const int top = content.y() + (content.height() - textHeight) / 2;
    // Clamped to zero so a row narrower than the thumbnail elides to nothing instead of passing a
    // negative width.
    const int width = std::max(0, content.right() - textLeft);
    painter.setFont(titleFont);
    painter.setPen(KitColors::color(ColorToken::primary, palette));
    painter.drawText(QRect(textLeft, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(row.title, Qt::ElideRight, width));

    const int statusTop = top + titleMetrics.height() + 3;
    // The status symbol is two pixels smaller than the status line it sits in.
    const int symbolSize = statusMetrics.height() - 2;
    int x = textLeft;
    drawSymbol(painter, row.status.symbol, QRect(x, statusTop, symbolSize, statusMetrics.height()), symbolSize,
               KitColors::color(statusToken(row.status.colour), palette));
    x += symbolSize + 4;
    painter.setFont(statusFont);
    painter.setPen(KitColors::color(ColorToken::secondary, palette));
    // Space for the badge is taken off before eliding, so a long status text never pushes the
    // badge past the row's right edge.
    const int badgeSpace = row.badgeSymbol ? symbolSize + 4 : 0;
    const QString status = statusMetrics.elidedText(row.statusText, Qt::ElideRight, std::max(0, content.right() - x - badgeSpace));
    // The text rect is only as wide as the elided text, so the badge can follow right after the
    // text's actual width.
    painter.drawText(QRect(x, statusTop, statusMetrics.horizontalAdvance(status) + 1, statusMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     status);
    x += statusMetrics.horizontalAdvance(status) + 4;
    if (row.badgeSymbol)
        drawSymbol(painter, *row.badgeSymbol, QRect(x, statusTop, symbolSize, statusMetrics.height()), symbolSize,
                   KitColors::color(ColorToken::tertiary, palette));
    painter.restore();
}

QRect LibraryRowPainter::folderNameRect(const QRect& rect)
{
    const int left = rect.x() + 8 + 10 + 6 + 18 + 6;
    return QRect(left, rect.y() + folderPadding, std::max(0, rect.right() - 8 - left - 36), rect.height() - 2 * folderPadding);
}

void LibraryRowPainter::paintFolderRow(QPainter& painter, const QRect& rect, const FolderRow& row, const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The drop-target tint covers the whole row and is drawn first, so the chevron, icon and text
    // stay on top of it.
    if (row.dropTarget)
        painter.fillRect(rect, KitColors::color(ColorToken::accent, 0.15, palette));
    const QRect content = rect.adjusted(8, folderPadding, -8, -folderPadding);
    const int captionSize = TextStyles::pixelSize(TextStyle::caption);

    // Chevron, turned down while expanded.
    const QRect chevron(content.x(), content.y(), 10, content.height());
    // The symbol points right; translating to the chevron's centre and rotating 90 degrees turns
    // it down around its own middle, so it is drawn centred on the origin.
    const QPixmap arrow = Symbols::pixmap(QStringLiteral("chevron.right"), captionSize, KitColors::color(ColorToken::secondary, palette),
                                          painter.device()->devicePixelRatioF());
    painter.save();
    painter.translate(chevron.center());
    if (row.expanded)
        painter.rotate(90);
    painter.drawPixmap(QRect(-captionSize / 2, -captionSize / 2, captionSize, captionSize), arrow);
    painter.restore();

    const QRect folderIcon(chevron.right() + 1 + 6, content.y(), 18, content.height());
    // The folder icon takes the accent colour while the folder is expanded.
    drawSymbol(painter, QStringLiteral("folder.fill"), folderIcon, TextStyles::pixelSize(TextStyle::callout) + 2,
               KitColors::color(row.expanded ? ColorToken::accent : ColorToken::secondary, palette));

    int right = content.right();
    // A count of zero draws no badge and leaves the whole width to the name; the +1 lines the
    // badge's right edge up with content.right(), since a QRect's right() is left + width − 1.
    if (row.lectureCount > 0) {
        const QFont badgeFont = TextStyles::monospacedFont(TextStyle::caption2);
        const QFontMetrics metrics(badgeFont);
        const QString count = QString::number(row.lectureCount);
        const int badgeWidth = metrics.horizontalAdvance(count) + 10;
        const int badgeHeight = metrics.height() + 2;
        const QRect badge(right - badgeWidth + 1, content.y() + (content.height() - badgeHeight) / 2, badgeWidth, badgeHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(KitColors::color(ColorToken::quaternary, palette));
        // A radius of half the height gives the badge fully round ends.
        painter.drawRoundedRect(badge, badgeHeight / 2.0, badgeHeight / 2.0);
        painter.setFont(badgeFont);
        painter.setPen(KitColors::color(ColorToken::tertiary, palette));
        painter.drawText(badge, Qt::AlignCenter, count);
        // The name must end 6 pixels before the badge.
        right = badge.left() - 6;
    }

    const QFont nameFont = TextStyles::font(TextStyle::callout);
    const QFontMetrics nameMetrics(nameFont);
    const int nameLeft = folderIcon.right() + 1 + 6;
    const int nameWidth = std::max(0, right - nameLeft);
    painter.setFont(nameFont);
    painter.setPen(KitColors::color(ColorToken::primary, palette));
    painter.drawText(QRect(nameLeft, content.y(), nameWidth, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(row.name, Qt::ElideRight, nameWidth));
    painter.restore();
}

} // namespace vellumark
