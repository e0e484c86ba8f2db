#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace vellumark {

class SplashStartup;

// The branded panel: dark, with the title, version, tagline, credits and the
// links to the terms and privacy pages. In start-up mode it covers the main
// window at every launch, stages the downloader, waits 1.5 s and calls
// onDismiss once (also when it goes early); clicks do nothing. In about mode
// it is the About panel's content: a click closes the panel.
//
//     auto* splash = new SplashView(SplashView::Mode::startup, [this] { fadeOutSplash(); },
//                                   QStringLiteral("Initializing…"), 1.0, mainWindow);
class SplashView : public QWidget
{
    Q_OBJECT

public:
    enum class Mode { startup, about };

    using StageTool = std::function<void()>;

    SplashView(Mode mode, std::function<void()> onDismiss, const QString& statusText, double panelOpacity,
               QWidget* parent = nullptr);
    ~SplashView() override;

    Mode mode() const { return m_mode; }
    QString statusText() const { return m_statusText; }

    // The downloader staging of the start-up run; tests replace it.
    static void setStageTool(StageTool stage);
    // The product's web site, where the terms and privacy pages lie.
    static QUrl siteAddress();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void layoutColumn();

    Mode m_mode;
    std::function<void()> m_onDismiss;
    QString m_statusText;
    double m_panelOpacity;
    std::unique_ptr<SplashStartup> m_startup;
    QWidget* m_column = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_closeHint = nullptr;
};

} // namespace vellumark
