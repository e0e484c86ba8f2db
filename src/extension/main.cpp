// vellumark-native-host: the program browsers start for the Vellumark
// extension. Without options it serves native messages on standard input and
// output until the input ends; the arguments a browser passes (the caller's
// origin, or a manifest path and an extension id) are ignored.
//
//   vellumark-native-host --install [--chromium-extension-id ID] [--firefox-extension-id ID]
//   vellumark-native-host --uninstall

#include "extension/NativeHostLog.h"
#include "extension/NativeHostManifestInstaller.h"
#include "extension/NativeMessageChannel.h"
#include "extension/SafariWebExtensionHandler.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

using vellumark::NativeHostManifestInstaller;
using vellumark::NativeMessageChannel;

int serveMessages()
{
    // A browser that has gone away makes the next reply fail; that ends the
    // host with an error instead of a signal.
    std::signal(SIGPIPE, SIG_IGN);

    const vellumark::NativeHostLog log(vellumark::NativeHostLog::destinationFromEnvironment());
    const vellumark::SafariWebExtensionHandler handler(log);
    NativeMessageChannel channel(STDIN_FILENO, STDOUT_FILENO,
                                 vellumark::SafariWebExtensionHandler::maximumMessageBytes);
    for (;;) {
        const NativeMessageChannel::Frame frame = channel.read();
        QByteArray reply;
        switch (frame.status) {
        case NativeMessageChannel::ReadStatus::endOfInput:
            return 0;
        case NativeMessageChannel::ReadStatus::truncated:
            return 1;
        case NativeMessageChannel::ReadStatus::oversized:
            reply = handler.beginRequest(std::nullopt);
            break;
        case NativeMessageChannel::ReadStatus::message:
            reply = handler.beginRequest(QByteArrayView(frame.body));
            break;
        }
        if (!channel.write(reply))
            return 1;
    }
}

int manageManifests(const QStringList& arguments)
{
    QTextStream report(stdout);
    QTextStream errors(stderr);

    QCommandLineParser parser;
    const QCommandLineOption install(QStringLiteral("install"));
    const QCommandLineOption uninstall(QStringLiteral("uninstall"));
    const QCommandLineOption chromiumId(QStringLiteral("chromium-extension-id"), QString(), QStringLiteral("id"));
    const QCommandLineOption firefoxId(QStringLiteral("firefox-extension-id"), QString(), QStringLiteral("id"));
    parser.addOptions({install, uninstall, chromiumId, firefoxId});
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()
        || parser.isSet(install) == parser.isSet(uninstall)) {
        if (!parser.errorText().isEmpty())
            errors << parser.errorText() << '\n';
        errors << "usage: vellumark-native-host --install [--chromium-extension-id ID] [--firefox-extension-id ID]\n"
                  "       vellumark-native-host --uninstall\n";
        return 2;
    }

    const QString hostPath = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (hostPath.isEmpty()) {
        errors << "Cannot find the path of this program.\n";
        return 1;
    }
    const NativeHostManifestInstaller installer(hostPath);
    if (parser.isSet(uninstall))
        return installer.uninstall(report, errors) ? 0 : 1;
    return installer.install({parser.value(chromiumId), parser.value(firefoxId)}, report, errors) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments << QString::fromLocal8Bit(argv[index]);

    if (arguments.size() > 1
        && (arguments[1] == QLatin1String("--install") || arguments[1] == QLatin1String("--uninstall")))
        return manageManifests(arguments);
    return serveMessages();
}
