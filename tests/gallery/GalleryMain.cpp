// The gallery renders every view in its main states into PNG files, so that
// a change to a view can be looked at without running the application:
//
//     make gallery        # writes build/gallery/<view>-<state>[-dark|-de].png
//
// Each state is drawn three times: light, dark, and light in German (German
// texts are the longest). The program runs offscreen in a private home folder
// with a private Secret Service (scripts/run-gallery.sh), so fixtures may
// write settings and keychain items freely.
//
// Adding views: every subsystem keeps its views in a file of its own here,
// named <Subsystem>Gallery.cpp (picked up by the glob in CMakeLists.txt; no
// list to edit). In it, register each state with a static GalleryRegistrar
// (see GalleryRegistry.h):
//
//     static const GalleryRegistrar exampleEmpty({
//         QStringLiteral("ExampleView"), QStringLiteral("empty"),
//         [] { return new ExampleView; },
//         {}, // ready(): wait for work the view starts when shown
//         460,
//     });
//
// make() runs after the colour scheme and the language of the picture are
// set; set up the fixture (settings, files, keychain) inside it. Then run
// `make gallery` and open the pictures: clipped or overlapping text, a blank
// icon or an unreadable colour are faults.
// Optional argument after the output folder: a text that view or state names
// must contain, to render only some states.

#include "GalleryRegistry.h"
#include "TestEnvironment.h"

#include "library/LocalizationManager.h"
#include "platform/ui/Animations.h"
#include "platform/ui/Appearance.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <QThread>
#include <QWidget>

#include <memory>

using namespace vellumark;

namespace {

struct Variant
{
    ui::ColorScheme scheme;
    LocalizationManager::Language language;
    const char* suffix;
};

void settle(QWidget* widget, const std::function<bool(QWidget*)>& ready)
{
    QDeadlineTimer deadline(ready ? 5000 : 200);
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (ready && ready(widget))
            break;
        QThread::msleep(5);
    } while (!deadline.hasExpired());
    // Let layouts that changed on the last events settle.
    for (int round = 0; round < 5; ++round)
        QApplication::processEvents();
}

bool render(const gallery::GalleryState& state, const Variant& variant, const QDir& output)
{
    ui::Appearance::setColorScheme(*qApp, variant.scheme);
    LocalizationManager::shared().setCurrentLanguage(variant.language);

    std::unique_ptr<QWidget> widget(state.make());
    if (!widget)
        return false;
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    if (state.width > 0)
        widget->resize(state.width, widget->heightForWidth(state.width) > 0 ? widget->heightForWidth(state.width)
                                                                             : widget->sizeHint().height());
    else
        widget->adjustSize();
    widget->show();
    settle(widget.get(), state.ready);
    if (state.width > 0) {
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(state.width) : widget->sizeHint().height();
        widget->resize(state.width, qMax(height, widget->minimumSizeHint().height()));
    } else {
        widget->adjustSize();
    }
    settle(widget.get(), {});

    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(widget->palette().color(QPalette::Window));
    widget->render(&image);
    const QString name = state.view + QLatin1Char('-') + state.state + QLatin1String(variant.suffix) + QStringLiteral(".png");
    return image.save(output.filePath(name));
}

} // namespace

int main(int argc, char** argv)
{
    test::TestEnvironment::isolate();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ui::Appearance::apply(application);
    ui::Animations::setEnabled(false);

    const QStringList arguments = QApplication::arguments();
    const QDir output(arguments.size() > 1 ? arguments.at(1) : QStringLiteral("gallery"));
    const QString only = arguments.size() > 2 ? arguments.at(2) : QString();
    QDir().mkpath(output.path());

    const Variant variants[] = {
        {ui::ColorScheme::light, LocalizationManager::Language::english, ""},
        {ui::ColorScheme::dark, LocalizationManager::Language::english, "-dark"},
        {ui::ColorScheme::light, LocalizationManager::Language::german, "-de"},
    };
    QTextStream out(stdout);
    int failures = 0;
    int pictures = 0;
    for (const gallery::GalleryState& state : gallery::GalleryRegistry::states()) {
        if (!only.isEmpty() && !state.view.contains(only) && !state.state.contains(only))
            continue;
        for (const Variant& variant : variants) {
            if (render(state, variant, output)) {
                ++pictures;
            } else {
                ++failures;
                out << "gallery: could not render " << state.view << '-' << state.state << variant.suffix << Qt::endl;
            }
        }
    }
    LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::english);
    out << "gallery: " << pictures << " pictures in " << QDir(output).absolutePath() << Qt::endl;
    return failures == 0 ? 0 : 1;
}
