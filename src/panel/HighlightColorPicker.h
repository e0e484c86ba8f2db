#pragma once

#include "library/TextHighlight.h"

#include <QWidget>

class QAbstractButton;

namespace vellumark {

// The four highlight colours as round swatches (yellow, green, blue, pink).
class HighlightColorPicker : public QWidget
{
    Q_OBJECT

public:
    explicit HighlightColorPicker(QWidget* parent = nullptr);

    QAbstractButton* swatch(TextHighlight::HighlightColor color) const;

Q_SIGNALS:
    void picked(vellumark::TextHighlight::HighlightColor color);

private:
    QList<QAbstractButton*> m_swatches;
};

} // namespace vellumark
