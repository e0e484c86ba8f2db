#pragma once

#include <QPushButton>

namespace vellumark::ui {

// A push button filled with the accent colour and labelled in white: the
// one action of a sheet or an editor. The fill is painted as it stands, so
// the label keeps its contrast in both schemes (the style would lighten and
// wash out a button colour); it follows a change of the palette at once.
// Disabled, it takes the plain look, so it reads as disabled.
class ProminentButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ProminentButton(const QString& text = QString(), QWidget* parent = nullptr);

    // The fill a label is drawn on in the current state (for tests).
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vellumark::ui
