/*
 * Runs the About panel as a single floating window. show builds an AboutPanelWindow holding the
 * splash view in about mode, centres it on the primary screen and fades it in. dismiss fades it
 * out, closes it on a later event-loop turn and then hands the focus back to a normal window. The
 * one open controller is kept in a function-local QPointer. The controller is a child of its
 * window, so deleting the window on close also clears that pointer. Fades are QVariantAnimations,
 * parented to the window, that drive its window opacity.
 */
#include "settings/SplashWindowController.h"

#include "platform/ui/Animations.h"
#include "settings/SplashView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vellumark {

namespace {

QPointer<SplashWindowController>& currentController()
{
    // A QPointer, so it reads null once the controller is deleted together with its window.
    static QPointer<SplashWindowController> controller;
    return controller;
}

// The panel's window: clear outside a rounded card that clips the splash.
class AboutPanelWindow : public QWidget
{
public:
    AboutPanelWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setObjectName(QStringLiteral("AboutPanelWindow"));
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(960, 520);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* splash = new SplashView(SplashView::Mode::about, {}, QStringLiteral("Initializing\u2026"), 1.0);
        layout->addWidget(splash);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(0, 0, 960, 520), 12, 12);
        // The mask is built from a polygon of the 960 × 520 rectangle with 12-pixel corners. It
        // cuts the window to the card's shape for both painting and mouse input.
        setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    }

protected:
    // Escape goes through the shared dismiss, so the panel fades out and hands back focus the same
    // way as on a click.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            SplashWindowController::dismiss();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

// The animation is a child of the window, so it is deleted with the window even if the fade is cut
// short.
void fade(QWidget* window, double from, double to, int milliseconds, std::function<void()> finished = {})
{
    auto* animation = new QVariantAnimation(window);
    animation->setStartValue(from);
    animation->setEndValue(to);
    QObject::connect(animation, &QVariantAnimation::valueChanged, window,
                     [window](const QVariant& value) { window->setWindowOpacity(value.toDouble()); });
    if (finished)
        QObject::connect(animation, &QVariantAnimation::finished, window, std::move(finished));
    ui::Animations::run(animation, milliseconds, true);
}

} // namespace

SplashWindowController::SplashWindowController(QWidget* window)
    : QObject(window)
    , m_window(window)
{
}

SplashWindowController* SplashWindowController::current()
{
    return currentController();
}

void SplashWindowController::show()
{
    // A second show while a panel is open only raises and activates that panel.
    if (SplashWindowController* open = currentController()) {
        if (open->m_window) {
            open->m_window->raise();
            open->m_window->activateWindow();
        }
        return;
    }
    auto* window = new AboutPanelWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Opacity starts at 0, so the window never appears at full strength before the fade begins.
    window->setWindowOpacity(0);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    // Parenting the controller to the window ties its lifetime to the window's.
    currentController() = new SplashWindowController(window);
    window->show();
    fade(window, 0.0, 1.0, fadeInMilliseconds);
    window->raise();
    window->activateWindow();
}

void SplashWindowController::dismiss()
{
    QPointer<SplashWindowController> controller = currentController();
    // Cleared before the fade starts. So current() returns none during the fade-out, a second
    // dismiss does nothing, and a show during the fade opens a fresh panel.
    currentController() = nullptr;
    if (!controller || !controller->m_window)
        return;
    // Held as a QPointer, so the queued close below skips a window that is already deleted.
    QPointer<QWidget> window = controller->m_window;
    fade(window, window->windowOpacity(), 0.0, fadeOutMilliseconds, [window] {
        // Closed in a later turn of the event loop than the fade's end.
        QMetaObject::invokeMethod(qApp, [window] {
            if (window)
                window->close();
            focusMainWindow(nullptr);
        }, Qt::QueuedConnection);
    });
}

void SplashWindowController::focusMainWindow(QWidget* excluded)
{
    // Tool windows such as the panel have a window type other than Qt::Window, and stay-on-top
    // windows are filtered out too. So the panel itself never gets the focus back.
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto normalLevel = [excluded](QWidget* window) {
        return window != excluded && window->windowType() == Qt::Window
            && !(window->windowFlags() & Qt::WindowStaysOnTopHint) && window->isEnabled();
    };
    // First the main window (a window with content), shown again when hidden;
    // then any other normal window on screen.
    for (QWidget* window : windows) {
        // A QMainWindow is taken even when it is hidden, and is shown again. The second pass only
        // takes windows that are already visible.
        if (normalLevel(window) && window->inherits("QMainWindow")) {
            window->show();
            window->raise();
            window->activateWindow();
            return;
        }
    }
    for (QWidget* window : windows) {
        if (normalLevel(window) && window->isVisible()) {
            window->raise();
            window->activateWindow();
            return;
        }
    }
}

} // namespace vellumark
