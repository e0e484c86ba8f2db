#pragma once

#include "platform/ui/ColorToken.h"
#include "platform/ui/TextStyle.h"

#include <QFont>
#include <QString>

#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace vellumark {

// Small builders shared by the panel's widgets, so that every row asks the
// interface kit for its fonts, colours and symbols the same way.
class PanelStyle
{
public:
    static QLabel* label(const QString& text, ui::TextStyle style, ui::ColorToken color,
                         std::optional<QFont::Weight> weight = std::nullopt, QWidget* parent = nullptr);
    // A label showing the text of a key in the interface language, now and
    // after every change of the language.
    static QLabel* localizedLabel(const QString& key, ui::TextStyle style, ui::ColorToken color,
                                  std::optional<QFont::Weight> weight = std::nullopt, QWidget* parent = nullptr);
    // A button's text and accessible name, from a key in the interface language.
    static void localizeText(QAbstractButton* button, const QString& key);
    // A widget's tooltip and accessible name (a button that shows only a
    // symbol), from a key in the interface language.
    static void localizeToolTip(QWidget* widget, const QString& key);
    static QLabel* symbolLabel(const QString& symbol, int pixelSize, ui::ColorToken color, double opacity = 1.0,
                               QWidget* parent = nullptr);
    // A flat button showing a symbol, and beside it the text of the key in
    // the interface language when a key is given.
    static QToolButton* borderlessButton(const QString& symbol, const QString& textKey, ui::ColorToken color,
                                         double opacity = 1.0, int symbolPixelSize = 12, QWidget* parent = nullptr);
    // A filled accent button (the confirming button of an editor).
    static QPushButton* prominentButton(const QString& text, QWidget* parent = nullptr);
    // A plain text button in the secondary colour (the cancel button).
    static QPushButton* plainButton(const QString& text, QWidget* parent = nullptr);
    // The 1 px grey line under a header or bar.
    static QWidget* hairline(double opacity, QWidget* parent = nullptr);
    // The time label column: 44 px wide, aligned trailing, monospaced caption.
    static QLabel* timeLabel(const QString& text, QWidget* parent = nullptr);
    static constexpr int leadingColumnWidth = 44;
};

} // namespace vellumark
