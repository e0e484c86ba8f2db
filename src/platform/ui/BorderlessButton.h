#pragma once

#include "platform/ui/ColorToken.h"
#include "platform/ui/TextStyle.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>


namespace vellumark::ui {

// A button in the borderless style: an optional symbol, a text and an
// optional trailing symbol on a clear background that shades only under the
// pointer. With a menu it is a menu button: a click opens the menu under it.
// Given less room than its text needs, the text is elided rather than cut.
//
//     auto* button = new BorderlessButton;
//     button->setText(QStringLiteral("Base"));
//     button->setTextStyle(TextStyle::subheadline, ColorToken::secondary);
//     button->setTrailingSymbol(QStringLiteral("chevron.up.chevron.down"), ColorToken::tertiary);
//     button->setMenu(menu);
class BorderlessButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit BorderlessButton(QWidget* parent = nullptr);

    void setTextStyle(TextStyle style, ColorToken colour);
    // An empty name removes the symbol. Symbols are drawn at the size of the
    // caption style unless a size is given.
    void setLeadingSymbol(const QString& symbol, ColorToken colour);
    void setTrailingSymbol(const QString& symbol, ColorToken colour);
    void setSymbolPixelSize(int pixelSize);
    // Room between the symbols and the text.
    void setSpacing(int pixels);

    // The button does not own the menu unless it is its parent.
    void setMenu(QMenu* menu);
    QMenu* menu() const { return m_menu; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void nextCheckState() override {}

private:
    QSize contentSize(int textWidth) const;
    int textWidth() const;
    void showMenu();

    TextStyle m_textStyle = TextStyle::subheadline;
    ColorToken m_textColour = ColorToken::secondary;
    QString m_leadingSymbol;
    ColorToken m_leadingColour = ColorToken::secondary;
    QString m_trailingSymbol;
    ColorToken m_trailingColour = ColorToken::tertiary;
    int m_symbolPixelSize = 0;
    int m_spacing = 4;
    bool m_hovered = false;
    QPointer<QMenu> m_menu;
};

} // namespace vellumark::ui
