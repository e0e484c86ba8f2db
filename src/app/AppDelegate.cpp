/*
 * Turns launch arguments and opened addresses into signals: arguments are filtered to address
 * texts, and each is delivered in its own queued event-loop turn. An import address is also stored
 * in the shared AppURLHandler before importAddressAccepted is emitted. A launch with no addresses
 * counts as a reopen.
 */
#include "app/AppDelegate.h"

#include "app/AppURLHandler.h"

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

QStringList AppDelegate::addressTextsFromArguments(const QStringList& arguments)
{
    QStringList texts;
    for (const QString& argument : arguments) {
        // Each argument is run alone through the same filter, so the kept text is exactly as
        // written and not the parsed form.
        if (!addressesFromArguments({argument}).isEmpty())
            texts.append(argument);
    }
    return texts;
}

void AppDelegate::openAddressTexts(const QStringList& addresses)
{
    for (const QString& address : addresses)
        QMetaObject::invokeMethod(this, [this, address] { handleIncomingAddressText(address); }, Qt::QueuedConnection);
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
    const QStringList addresses = addressTextsFromArguments(arguments);
    if (addresses.isEmpty()) {
        applicationShouldHandleReopen(hasVisibleWindows);
        return;
    }
    openAddressTexts(addresses);
}

void AppDelegate::handleIncomingURL(const QUrl& address)
{
    Q_EMIT incomingURL(address);
}

void AppDelegate::handleIncomingAddressText(const QString& address)
{
    // Every address reaches incomingURL first, whether or not it is an import address.
    Q_EMIT incomingURL(QUrl(address));
    const std::optional<QString> importAddress = AppURLHandler::importAddress(address);
    if (!importAddress)
        return;
    // The stored value is the decoded web address, not the vellumark address. Storing an equal
    // value again emits no pendingImportURLChanged, but importAddressAccepted is still emitted.
    AppURLHandler::shared().setPendingImportURL(importAddress);
    Q_EMIT importAddressAccepted();
}

} // namespace vellumark
