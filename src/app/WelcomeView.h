#pragma once

#include "app/WelcomeDrop.h"
#include "import/ImportTab.h"

#include <QWidget>

class QLabel;

namespace vellumark {

namespace ui {
class CardButton;
}

// The detail pane while no lecture is selected: the logo (in the chosen
// variant), the product name, a subtitle, two cards that open the import
// sheet on the video-file or the web-address tab, and a hint that a video
// file can be dropped. A video file dropped on it is handed on; the view is
// outlined while a file is dragged over it.
class WelcomeView : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomeView(QWidget* parent = nullptr);

    ui::CardButton* fileCard() const { return m_fileCard; }
    ui::CardButton* urlCard() const { return m_urlCard; }
    // The resource of the logo shown.
    QString logoResource() const { return m_logoResource; }
    bool isDropHighlighted() const { return m_dropHighlighted; }
    void retranslate();

Q_SIGNALS:
    // The import sheet is to open on the tab.
    void importRequested(vellumark::ImportTab tab);
    void videoDropped(const vellumark::WelcomeDrop::DroppedVideo& video);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct CardTexts
    {
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
    };
    ui::CardButton* makeCard(const QString& symbol, const QString& objectName, CardTexts& texts);
    void showLogo();

    class LogoView;
    LogoView* m_logo = nullptr;
    QString m_logoResource;
    QLabel* m_name = nullptr;
    QLabel* m_subtitle = nullptr;
    ui::CardButton* m_fileCard = nullptr;
    ui::CardButton* m_urlCard = nullptr;
    CardTexts m_fileTexts;
    CardTexts m_urlTexts;
    QLabel* m_hint = nullptr;
    bool m_dropHighlighted = false;
};

} // namespace vellumark
