#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace vellumark {

// The About panel: the splash panel in about mode in a frameless, translucent,
// stay-on-top tool window of 960 × 520 with rounded corners, fading in when
// shown and out when clicked (or on Escape). At most one is open.
//
//     SplashWindowController::show();   // "About Vellumark"
class SplashWindowController : public QObject
{
    Q_OBJECT

public:
    static constexpr int fadeInMilliseconds = 250;
    static constexpr int fadeOutMilliseconds = 350;

    // Opens the panel, or brings the open one to the front.
    static void show();
    // Fades out and closes the open panel, then focuses the main window.
    static void dismiss();
    // Activates the application's first normal top-level window that can
    // take the focus (never `excluded`).
    static void focusMainWindow(QWidget* excluded = nullptr);

    // The open panel's controller; none while none is open or it fades out.
    static SplashWindowController* current();
    QWidget* window() const { return m_window; }

private:
    explicit SplashWindowController(QWidget* window);

    QPointer<QWidget> m_window;
};

} // namespace vellumark
