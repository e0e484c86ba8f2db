/*
 * Turns symbol names into tinted pixmaps and icons. A fixed table maps each name either to a
 * freedesktop theme icon name or, when empty, to the kit's own SVG resource. The picture is
 * rendered from SVG at the exact pixel size, falling back to QIcon::fromTheme. It is then
 * recoloured to a single tint with a SourceIn fill. Results go into QPixmapCache under a key built
 * from every input plus the theme name. pixmap() installs the icon search paths and theme on its
 * first call, so every theme lookup after that sees them.
 */
#include "platform/ui/Symbols.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QSvgRenderer>

namespace vellumark::ui {

namespace {

// Symbol name, then the icon it is drawn from; an empty icon name means the
// kit's own picture ":/symbols/<symbol>.svg".
const QHash<QString, QString>& symbolTable()
{
    // The function-local static is built once, on first use. A name missing from the table reads
    // back as an empty string from value(), so it is treated like one of the kit's own pictures.
    static const QHash<QString, QString> table = {
        {QStringLiteral("ant.fill"), QString()},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("edit-undo")},
        {QStringLiteral("arrow.down.circle"), QString()},
        {QStringLiteral("arrow.down.circle.fill"), QString()},
        {QStringLiteral("arrow.down.to.line.circle"), QString()},
        {QStringLiteral("arrow.left"), QStringLiteral("arrow-left")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow-right")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.up.forward.square"), QString()},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen")},
        {QStringLiteral("arrow.up.right"), QString()},
        {QStringLiteral("arrow.up.right.square"), QString()},
        {QStringLiteral("aspectratio"), QStringLiteral("ratiocrop")},
        {QStringLiteral("book.pages.fill"), QStringLiteral("help-contents")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("dialog-messages")},
        {QStringLiteral("camera"), QStringLiteral("camera-photo")},
        {QStringLiteral("checkmark"), QStringLiteral("checkmark")},
        {QStringLiteral("checkmark.circle.fill"), QString()},
        {QStringLiteral("chevron.backward"), QStringLiteral("go-previous")},
        {QStringLiteral("chevron.forward"), QStringLiteral("go-next")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("chevron.up.chevron.down"), QStringLiteral("handle-sort")},
        {QStringLiteral("circle"), QString()},
        {QStringLiteral("clock"), QStringLiteral("clock")},
        {QStringLiteral("circle.badge.xmark"), QString()},
        {QStringLiteral("clock"), QStringLiteral("clock")},
        {QStringLiteral("cloud"), QString()},
        {QStringLiteral("cpu"), QString()},
        {QStringLiteral("doc.badge.plus"), QString()},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("text-plain")},
        {QStringLiteral("doc.richtext"), QStringLiteral("text-html")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("overflow-menu")},
        {QStringLiteral("exclamationmark.circle"), QString()},
        {QStringLiteral("exclamationmark.circle.fill"), QString()},
        {QStringLiteral("exclamationmark.triangle"), QString()},
        {QStringLiteral("exclamationmark.triangle.fill"), QString()},
        {QStringLiteral("film"), QStringLiteral("video-x-generic")},
        {QStringLiteral("film.stack"), QStringLiteral("folder-video")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.badge.minus"), QStringLiteral("edit-delete")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("gearshape"), QStringLiteral("configure")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        {QStringLiteral("globe.badge.chevron.backward"), QStringLiteral("globe")},
        {QStringLiteral("graduationcap.fill"), QString()},
        {QStringLiteral("hand.raised"), QStringLiteral("hand")},
        {QStringLiteral("highlighter"), QStringLiteral("draw-highlight")},
        {QStringLiteral("hourglass"), QStringLiteral("chronometer")},
        {QStringLiteral("icloud"), QString()},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("link.badge.plus"), QString()},
        {QStringLiteral("lock.fill"), QStringLiteral("lock")},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("security-high")},
        {QStringLiteral("note.text"), QStringLiteral("note")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit")},
        {QStringLiteral("pencil.circle.fill"), QStringLiteral("document-edit")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("plus.rectangle"), QStringLiteral("list-add")},
        {QStringLiteral("puzzlepiece.extension.fill"), QStringLiteral("plugins")},
        {QStringLiteral("sparkles"), QString()},
        {QStringLiteral("stop.circle"), QString()},
        {QStringLiteral("stop.circle.fill"), QString()},
        {QStringLiteral("text.alignleft"), QStringLiteral("format-justify-left")},
        {QStringLiteral("text.badge.plus"), QStringLiteral("insert-text")},
        {QStringLiteral("text.quote"), QStringLiteral("format-text-blockquote")},
        {QStringLiteral("textformat.size.larger"), QStringLiteral("format-font-size-more")},
        {QStringLiteral("textformat.size.smaller"), QStringLiteral("format-font-size-less")},
        {QStringLiteral("trash"), QStringLiteral("edit-delete")},
        {QStringLiteral("tray"), QStringLiteral("mail-folder-inbox")},
        {QStringLiteral("video"), QString()},
        {QStringLiteral("waveform"), QString()},
        {QStringLiteral("waveform.badge.mic"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("tools")},
        {QStringLiteral("xmark.circle.fill"), QString()},
    };
    return table;
}

QString ownPicturePath(const QString& symbol)
{
    // For example, "checkmark.circle.fill" becomes ":/symbols/checkmark.circle.fill.svg".
    return QStringLiteral(":/symbols/") + symbol + QStringLiteral(".svg");
}

// The icon's SVG file in the theme folders, at the design size closest to the
// wanted one, so that it can be drawn at any size (QIcon never scales up).
QString themeIconFile(const QString& iconName, int size)
{
    // These are the subfolders tried under each theme and size, in the order listed; the first
    // existing file wins.
    static const char* const contexts[] = {"actions", "status", "places", "devices", "emblems",
                                           "mimetypes", "apps", "categories", "preferences"};
    // The closest design size is tried first and 64 always last. A 24 px request tries 22, 16, 32
    // and then 64. A 40 px request tries 32, 22, 16 and then 64.
    const QList<int> designSizes = size <= 19 ? QList<int>{16, 22, 32, 64} : size <= 27 ? QList<int>{22, 16, 32, 64}
                                                                                   : QList<int>{32, 22, 16, 64};
    // The current theme comes first, then its fallback, then Breeze. Empty names and repeats are
    // dropped, so a Breeze desktop with a Breeze fallback is searched only once.
    QStringList themes{QIcon::themeName(), QIcon::fallbackThemeName(), QStringLiteral("breeze")};
    themes.removeAll(QString());
    themes.removeDuplicates();
    // Theme is the outermost loop, so a preferred theme at a farther size beats a later theme with
    // a closer size. Within one theme, size preference beats search-root order.
    for (const QString& theme : themes) {
        for (const int designSize : designSizes) {
            for (const QString& root : QIcon::themeSearchPaths()) {
                for (const char* context : contexts) {
                    // Paths have the form "<root>/breeze/actions/22/edit-copy.svg".
                    const QString path = QStringLiteral("%1/%2/%3/%4/%5.svg")
                                             .arg(root, theme, QLatin1String(context))
                                             .arg(designSize)
                                             .arg(iconName);
                    if (QFile::exists(path))
                        return path;
                }
            }
        }
    }
    return {};
}

QImage untintedImage(const QString& symbol, int size)
{
    // The image starts fully transparent, so anything the picture leaves undrawn stays clear after
    // the SourceIn tint.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QString iconName = symbolTable().value(symbol);
    const QString file = iconName.isEmpty() ? ownPicturePath(symbol) : themeIconFile(iconName, size);
    if (!file.isEmpty()) {
        QSvgRenderer renderer(file);
        if (renderer.isValid()) {
            QPainter painter(&image);
            // The SVG is scaled to fill the whole square, whatever its design size.
            renderer.render(&painter, QRectF(0, 0, size, size));
            return image;
        }
    }
    // A theme of the desktop that ships its icons in another form.
    const QIcon themed = iconName.isEmpty() ? QIcon() : QIcon::fromTheme(iconName);
    if (!themed.isNull()) {
        QPainter painter(&image);
        themed.paint(&painter, QRect(0, 0, size, size));
    }
    return image;
}

} // namespace

bool Symbols::isKnown(const QString& symbol)
{
    // Only the table is consulted; whether a picture actually exists is not checked.
    return symbolTable().contains(symbol);
}

QStringList Symbols::allSymbols()
{
    // Hash keys come out in no set order, so they are sorted to give a stable list.
    QStringList names = symbolTable().keys();
    names.sort();
    return names;
}

QString Symbols::themeIconName(const QString& symbol)
{
    return symbolTable().value(symbol);
}

QPixmap Symbols::pixmap(const QString& symbol, int pixelSize, const QColor& tint, double devicePixelRatio)
{
    // This must run before the key is built, because the key includes QIcon::themeName(), which
    // the first call may change.
    installIconTheme();
    // The size is in device pixels: 16 at ratio 1.5 gives 24. qMax keeps a zero or negative
    // request at 1.
    const int size = qMax(1, qRound(pixelSize * devicePixelRatio));
    // Rows of a long list ask for the same few symbols again and again, and
    // drawing one reads and renders its picture file.
    const QString key = QStringLiteral("vellumark.symbol|%1|%2|%3|%4|%5")
                            .arg(symbol)
                            .arg(size)
                            .arg(quint64(tint.rgba64()), 16, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio)
                            .arg(QIcon::themeName());
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    // An unknown symbol is still rendered and cached, so the warning repeats only when its cache
    // entry is missing.
    if (!isKnown(symbol))
        qWarning().noquote() << "[Vellumark] unknown symbol" << symbol;
    QImage image = untintedImage(symbol, size);
    {
        QPainter painter(&image);
        // SourceIn keeps each pixel's alpha and takes its colour from the tint. A multicoloured
        // icon therefore becomes one colour, and a half-transparent edge pixel stays
        // half-transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // With the ratio set, a 24-pixel image drawn at ratio 1.5 covers 16 logical pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon Symbols::icon(const QString& symbol, const QColor& tint, int pixelSize)
{
    // The icon gets the normal size, a double-size pixmap for dense screens, and a disabled
    // variant at 40% of the tint's alpha (an opaque tint gives alpha 0.4).
    QIcon icon;
    icon.addPixmap(pixmap(symbol, pixelSize, tint));
    icon.addPixmap(pixmap(symbol, pixelSize * 2, tint));
    QColor disabled = tint;
    disabled.setAlphaF(tint.alphaF() * 0.4f);
    icon.addPixmap(pixmap(symbol, pixelSize, disabled), QIcon::Disabled);
    return icon;
}

void Symbols::installIconTheme()
{
    // The static's initializer runs once per process; every later call only reads the flag.
    static const bool installed = [] {
        const QString breeze = QStringLiteral("breeze");
        // Without a desktop platform theme (offscreen, minimal) Qt searches
        // only its resources; add the system's icon folders.
        QStringList searchPaths = QIcon::themeSearchPaths();
        for (const QString& dataFolder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString icons = dataFolder + QStringLiteral("/icons");
            if (!searchPaths.contains(icons))
                searchPaths.append(icons);
        }
        QIcon::setThemeSearchPaths(searchPaths);
        // An empty theme name or hicolor is replaced by Breeze. Any other desktop theme stays and
        // gets Breeze as its fallback below.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
            QIcon::setThemeName(breeze);
        // This avoids naming Breeze as its own fallback.
        if (QIcon::themeName() != breeze)
            QIcon::setFallbackThemeName(breeze);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace vellumark::ui
