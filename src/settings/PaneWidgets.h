#pragma once

#include "platform/ui/ColorToken.h"
#include "platform/ui/TextStyle.h"
#include "settings/ToolCardForm.h"

#include <QFont>
#include <QString>

#include <optional>

class QBoxLayout;
class QFrame;
class QLabel;
class QLayout;
class QPushButton;
class QWidget;

namespace vellumark::panes {

// Small builders the settings panes, the welcome sheet and the splash share.

QLabel* textLabel(const QString& text, ui::TextStyle style, ui::ColorToken color = ui::ColorToken::primary,
                  std::optional<QFont::Weight> weight = std::nullopt);
// A label that wraps onto as many lines as it needs.
QLabel* wrappingLabel(const QString& text, ui::TextStyle style, ui::ColorToken color = ui::ColorToken::secondary);
QLabel* symbolLabel(const QString& symbol, ui::ColorToken color, int pixelSize = 16, int frameWidth = 16);
QFrame* divider(int leadingIndent = 0);
// A flat button in the borderless style, its text in the colour.
QPushButton* borderlessButton(const QString& text, ui::ColorToken color, ui::TextStyle style = ui::TextStyle::callout,
                              const QString& symbol = QString());
// A mini or small activity spinner.
QWidget* spinner(int size = 12);
// Removes and deletes every item of the layout.
void clearLayout(QLayout* layout);

ui::ColorToken colorOf(ToolCardForm::Tint tint);

} // namespace vellumark::panes
