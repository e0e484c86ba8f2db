#include "app/AppDelegate.h"

#include <QMetaObject>

namespace vellumark {

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
{
}

QList<QUrl> AppDelegate::addressesFromArguments(const QStringList& arguments)
{
    QList<QUrl> addresses;
    for (const QString& argument : arguments) {
        const QUrl address(argument, QUrl::StrictMode);
        // A scheme of more than one letter: "C:" style paths and plain words are no addresses.
        if (address.isValid() && address.scheme().size() > 1 && !argument.startsWith(QLatin1Char('-')))
            addresses.append(address);
    }
    return addresses;
}

void AppDelegate::openURLs(const QList<QUrl>& addresses)
{
    for (const QUrl& address : addresses)
        QMetaObject::invokeMethod(this, [this, address] { handleIncomingURL(address); }, Qt::QueuedConnection);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        Q_EMIT focusMainWindowRequested();
    return true;
}

void AppDelegate::handleLaunchArguments(const QStringList& arguments, bool hasVisibleWindows)
{
    const QList<QUrl> addresses = addressesFromArguments(arguments);
    if (addresses.isEmpty()) {
        applicationShouldHandleReopen(hasVisibleWindows);
        return;
    }
    openURLs(addresses);
}

void AppDelegate::handleIncomingURL(const QUrl& address)
{
    Q_EMIT incomingURL(address);
}

} // namespace vellumark
