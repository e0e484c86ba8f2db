#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace vellumark {

// Receives what the desktop hands the running application: addresses opened
// through the "vellumark" scheme (on the command line of this or of a second
// launch) and a repeated launch without addresses, the counterpart of a click
// on the application's icon. Lives on the GUI thread; no widgets.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(QObject* parent = nullptr);

    // The addresses among command-line arguments (the program name excluded).
    static QList<QUrl> addressesFromArguments(const QStringList& arguments);
    // The same addresses as the arguments write them (a parsed URL lowers
    // the scheme and host, which the import rule compares exactly).
    static QStringList addressTextsFromArguments(const QStringList& arguments);

    // Handles each address in list order, each in an event-loop turn of its
    // own; returns at once.
    void openURLs(const QList<QUrl>& addresses);
    void openAddressTexts(const QStringList& addresses);
    // Asks for the main window when none is visible; always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Arguments of a second launch: addresses are opened, no address is a reopen.
    void handleLaunchArguments(const QStringList& arguments, bool hasVisibleWindows);

Q_SIGNALS:
    // One opened address; the URL rule of the import hand-off acts on it.
    void incomingURL(const QUrl& address);
    // Activate the application and bring the main window to the front.
    void focusMainWindowRequested();
    // An import address was stored in AppURLHandler: activate the
    // application and bring the first visible window forward (none is made).
    void importAddressAccepted();

private:
    void handleIncomingURL(const QUrl& address);
    void handleIncomingAddressText(const QString& address);
};

} // namespace vellumark
