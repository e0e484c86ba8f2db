#pragma once

#include "library/TextHighlight.h"
#include "panel/HighlightRequest.h"

#include <QTextEdit>

#include <optional>

namespace vellumark {

// The read-only, selectable text of one passage or notes paragraph. It paints
// the highlights behind the first occurrence of their phrases (case and
// diacritics ignored; the later highlight wins where two overlap), reports the
// selected text, and selects and reveals a phrase once per request id. Its
// height follows its width.
class SelectablePassage : public QTextEdit
{
    Q_OBJECT

public:
    explicit SelectablePassage(QWidget* parent = nullptr);

    // The base font (pixel size and weight); the shown size is that times the
    // font scale. A change of scale alone keeps the text and the selection.
    void setBaseFont(int pixelSize, QFont::Weight weight);
    void setFontScale(double scale);
    double fontScale() const { return m_fontScale; }
    // Replaces the content only when the text differs.
    void setPassageText(const QString& text);
    QString passageText() const { return m_text; }
    void setHighlights(const QList<TextHighlight>& highlights);
    // Selects and scrolls to the phrase unless this request id was carried out.
    void applyRequest(const HighlightRequest& request);
    std::optional<QUuid> lastAppliedID() const { return m_lastAppliedID; }

    // The selection with paragraph separators as "\n".
    QString currentSelectedText() const;
    // The background colour of a highlight colour.
    static QColor highlightBackground(TextHighlight::HighlightColor color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void selectedTextChanged(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyFont();
    void paintHighlights();
    void reportSelection();

    QString m_text;
    QList<TextHighlight> m_highlights;
    int m_basePixelSize = 12;
    QFont::Weight m_weight = QFont::Normal;
    double m_fontScale = 1.0;
    std::optional<QUuid> m_lastAppliedID;
    QString m_reportedSelection;
    int m_revision = 0;
    // Heights measured at the current revision, by width.
    mutable int m_measuredRevision = -1;
    mutable QList<std::pair<int, int>> m_measuredHeights;
};

} // namespace vellumark
