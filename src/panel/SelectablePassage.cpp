#include "panel/SelectablePassage.h"

#include "panel/PassageTextSearch.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/TextStyles.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>

namespace vellumark {

namespace {

constexpr double lineSpacingPixels = 3;

} // namespace

SelectablePassage::SelectablePassage(QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 0, 0, 0);
    document()->setDocumentMargin(0);
    // Read-only: an undo history would only keep copies of the text and formats.
    document()->setUndoRedoEnabled(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    applyFont();
    connect(this, &QTextEdit::selectionChanged, this, &SelectablePassage::reportSelection);
}

void SelectablePassage::setBaseFont(int pixelSize, QFont::Weight weight)
{
    if (pixelSize == m_basePixelSize && weight == m_weight)
        return;
    m_basePixelSize = pixelSize;
    m_weight = weight;
    applyFont();
}

void SelectablePassage::setFontScale(double scale)
{
    if (scale == m_fontScale)
        return;
    m_fontScale = scale;
    applyFont();
}

void SelectablePassage::applyFont()
{
    QFont font = ui::TextStyles::font(ui::TextStyle::callout, m_weight);
    font.setPixelSize(qMax(1, int(std::lround(m_basePixelSize * m_fontScale))));
    // The document's default font changes the whole text at once and keeps
    // the cursor and selection.
    document()->setDefaultFont(font);
    setFont(font);
    ++m_revision;
    updateGeometry();
}

void SelectablePassage::setPassageText(const QString& text)
{
    if (text == m_text && !document()->isEmpty())
        return;
    if (text == m_text && text.isEmpty())
        return;
    m_text = text;
    setPlainText(text);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(lineSpacingPixels, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(format);
    ++m_revision;
    paintHighlights();
    updateGeometry();
}

void SelectablePassage::setHighlights(const QList<TextHighlight>& highlights)
{
    if (highlights == m_highlights)
        return;
    m_highlights = highlights;
    paintHighlights();
}

QColor SelectablePassage::highlightBackground(TextHighlight::HighlightColor color)
{
    switch (color) {
    case TextHighlight::HighlightColor::yellow:
        return QColor(253, 224, 71, int(std::lround(0.5 * 255)));
    case TextHighlight::HighlightColor::green:
        return QColor(134, 239, 172, int(std::lround(0.55 * 255)));
    case TextHighlight::HighlightColor::blue:
        return QColor(147, 197, 253, int(std::lround(0.5 * 255)));
    case TextHighlight::HighlightColor::pink:
        return QColor(249, 168, 212, int(std::lround(0.5 * 255)));
    }
    return {};
}

void SelectablePassage::paintHighlights()
{
    // One colour per character, later highlights over earlier ones; then one
    // selection per run, so overlaps never blend.
    const QString shown = toPlainText();
    QList<int> colourAt(shown.size(), -1);
    for (int index = 0; index < m_highlights.size(); ++index) {
        const std::optional<PassageTextSearch::Range> range = PassageTextSearch::find(shown, m_highlights[index].anchorText);
        if (!range)
            continue;
        for (qsizetype position = range->start; position < range->start + range->length; ++position)
            colourAt[position] = index;
    }
    QList<QTextEdit::ExtraSelection> selections;
    qsizetype position = 0;
    while (position < shown.size()) {
        const int colour = colourAt[position];
        qsizetype end = position + 1;
        while (end < shown.size() && colourAt[end] == colour)
            ++end;
        if (colour >= 0) {
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(document());
            selection.cursor.setPosition(int(position));
            selection.cursor.setPosition(int(end), QTextCursor::KeepAnchor);
            selection.format.setBackground(highlightBackground(m_highlights[colour].color));
            selections.append(selection);
        }
        position = end;
    }
    setExtraSelections(selections);
}

void SelectablePassage::applyRequest(const HighlightRequest& request)
{
    if (m_lastAppliedID == request.id)
        return;
    m_lastAppliedID = request.id;
    const std::optional<PassageTextSearch::Range> range = PassageTextSearch::find(toPlainText(), request.text);
    if (!range)
        return;
    QTextCursor cursor(document());
    cursor.setPosition(int(range->start));
    cursor.setPosition(int(range->start + range->length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
    // Reveal it in the surrounding list too.
    const QRect caret = cursorRect(cursor);
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) {
            const QPoint inArea = viewport()->mapTo(area->viewport(), caret.center());
            if (!area->viewport()->rect().contains(inArea))
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + inArea.y() - area->viewport()->height() / 2);
            break;
        }
    }
}

QString SelectablePassage::currentSelectedText() const
{
    QString text = textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void SelectablePassage::reportSelection()
{
    const QString text = currentSelectedText();
    if (text == m_reportedSelection)
        return;
    m_reportedSelection = text;
    Q_EMIT selectedTextChanged(text);
}

int SelectablePassage::heightForWidth(int width) const
{
    if (width <= 0)
        return -1;
    if (m_measuredRevision != m_revision) {
        m_measuredRevision = m_revision;
        m_measuredHeights.clear();
    }
    for (const auto& [measuredWidth, height] : std::as_const(m_measuredHeights)) {
        if (measuredWidth == width)
            return height;
    }
    QTextDocument* own = document();
    int height = 0;
    if (!isVisible() || own->textWidth() == width) {
        // Not on screen yet, or laid out at this width already: the own
        // layout is the measure (it gets this width when shown anyway).
        // Setting the width lays the whole text out again, even an equal one.
        if (own->textWidth() != width)
            own->setTextWidth(width);
        height = int(std::ceil(own->size().height()));
    } else {
        // Measured on a copy, so the view's own layout and selection stay as they are.
        std::unique_ptr<QTextDocument> copy(own->clone());
        copy->setTextWidth(width);
        height = int(std::ceil(copy->size().height()));
    }
    // A layout asks for a few widths in turn (its own and its parent's).
    if (m_measuredHeights.size() >= 4)
        m_measuredHeights.removeFirst();
    m_measuredHeights.append({width, height});
    return height;
}

QSize SelectablePassage::sizeHint() const
{
    // The width the text is laid out at once it has one; before that, a
    // widget's first layout asks at its default size, which would lay the
    // text out at a width it never shows: one line stands in until then.
    const qreal laidOutWidth = document()->textWidth();
    if (laidOutWidth > 0)
        return {int(laidOutWidth), heightForWidth(int(laidOutWidth))};
    const int width = this->width() > 0 ? this->width() : 300;
    if (!isVisible())
        return {width, fontMetrics().lineSpacing()};
    return {width, heightForWidth(width)};
}

QSize SelectablePassage::minimumSizeHint() const
{
    return {40, fontMetrics().height()};
}

void SelectablePassage::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

} // namespace vellumark
