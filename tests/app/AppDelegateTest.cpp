/*
 * Checks how AppDelegate turns incoming addresses, reopen requests and launch arguments into its
 * signals: addresses reach incomingURL in the given order only after the event loop runs, and a
 * reopen asks for the main window only when none is visible.
 */
#include "app/AppDelegate.h"

#include "TestPrinters.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellumark;

TEST(AppDelegate, OpensEachAddressInOrderAfterReturning)
{
    AppDelegate delegate;
    QStringList seen;
    QObject::connect(&delegate, &AppDelegate::incomingURL,
                     [&](const QUrl& address) { seen.append(address.toString()); });
    delegate.openURLs({QUrl("vellumark://import?url=https%3A%2F%2Fexample.org%2Fa"), QUrl("vellumark://other")});
    // Nothing arrives during openURLs itself; delivery waits for processEvents below.
    EXPECT_TRUE(seen.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (QStringList{"vellumark://import?url=https%3A%2F%2Fexample.org%2Fa", "vellumark://other"}));
}

TEST(AppDelegate, AReopenAsksForTheWindowOnlyWhenNoneIsVisible)
{
    AppDelegate delegate;
    QSignalSpy focus(&delegate, &AppDelegate::focusMainWindowRequested);
    // The argument says whether a window is visible; both calls return true, and only false emits
    // focusMainWindowRequested.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(focus.count(), 0);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(focus.count(), 1);
}

TEST(AppDelegate, LaunchArgumentsWithoutAddressesAreAReopen)
{
    const struct {
        QStringList arguments;
        QStringList addresses;
    } cases[] = {
        {{}, {}},
        {{"--verbose", "lecture.mp4"}, {}},
        {{"vellumark://import?url=https://example.org/v"}, {"vellumark://import?url=https://example.org/v"}},
        {{"-x", "vellumark://import?url=a", "plain words", "https://example.org"},
         {"vellumark://import?url=a", "https://example.org"}},
    };
    // Options such as "--verbose" and "-x", file names and plain words are dropped, while
    // addresses with a scheme, vellumark or https, are kept in their order.
    for (const auto& item : cases) {
        QStringList addresses;
        for (const QUrl& address : AppDelegate::addressesFromArguments(item.arguments))
            addresses.append(address.toString());
        EXPECT_EQ(addresses, item.addresses) << item.arguments.join(' ').toStdString();
    }

    AppDelegate delegate;
    QSignalSpy focus(&delegate, &AppDelegate::focusMainWindowRequested);
    QSignalSpy opened(&delegate, &AppDelegate::incomingURL);
    // Without addresses the launch counts as a reopen and asks for focus; the call with one
    // address emits incomingURL instead, so each spy ends at one.
    delegate.handleLaunchArguments({}, false);
    delegate.handleLaunchArguments({"vellumark://import?url=x"}, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(focus.count(), 1);
    EXPECT_EQ(opened.count(), 1);
}
