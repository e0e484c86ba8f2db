/*
 * Checks extension ids, builds a native-messaging manifest for each browser, and writes or removes
 * it at that browser's per-user path. install checks both ids before touching any file, then walks
 * allBrowsers and skips any browser whose id is empty. manifestPath gives the location and
 * manifest gives the JSON, whose allow list uses the origin form for the Chromium family and the
 * bare id for Firefox. uninstall walks the same paths and removes whichever files exist. Both
 * report per browser and return false if any file operation failed.
 */
#include "extension/NativeHostManifestInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <array>

namespace vellumark {

namespace {

// Sets the order in which install and uninstall visit and report browsers; a Browser value not
// listed here is never installed or removed.
constexpr std::array allBrowsers {
    NativeHostManifestInstaller::Browser::chromium,
    NativeHostManifestInstaller::Browser::googleChrome,
    NativeHostManifestInstaller::Browser::firefox,
};

QString browserName(NativeHostManifestInstaller::Browser browser)
{
    switch (browser) {
    case NativeHostManifestInstaller::Browser::chromium:
        return QStringLiteral("Chromium");
    case NativeHostManifestInstaller::Browser::googleChrome:
        return QStringLiteral("Google Chrome");
    case NativeHostManifestInstaller::Browser::firefox:
        return QStringLiteral("Firefox");
    }
    return {};
}

// Chromium and Google Chrome share ids.chromium and the allowed_origins form; only Firefox uses
// ids.firefox.
bool isChromiumFamily(NativeHostManifestInstaller::Browser browser)
{
    return browser != NativeHostManifestInstaller::Browser::firefox;
}

} // namespace

NativeHostManifestInstaller::NativeHostManifestInstaller(QString hostPath)
    : m_hostPath(std::move(hostPath))
{
}

QString NativeHostManifestInstaller::manifestPath(Browser browser)
{
    // Gives "io.tessolin.vellumark.json", the same file name in every browser's folder.
    const QString fileName = QLatin1String(hostName) + QStringLiteral(".json");
    // Chromium-family browsers keep their profiles in the XDG configuration
    // folder (~/.config unless set otherwise); Firefox reads ~/.mozilla.
    const QString configuration = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    switch (browser) {
    case Browser::chromium:
        return configuration + QStringLiteral("/chromium/NativeMessagingHosts/") + fileName;
    case Browser::googleChrome:
        return configuration + QStringLiteral("/google-chrome/NativeMessagingHosts/") + fileName;
    case Browser::firefox:
        // Firefox's folder is built from the home path directly, so the XDG configuration setting
        // does not move it.
        return QDir::homePath() + QStringLiteral("/.mozilla/native-messaging-hosts/") + fileName;
    }
    return {};
}

bool NativeHostManifestInstaller::isChromiumExtensionId(const QString& id)
{
    // The pattern is anchored at both ends, so a longer string that contains 32 valid letters is
    // refused. It is static, so it is compiled once.
    static const QRegularExpression pattern(QStringLiteral("^[a-p]{32}$"));
    return pattern.match(id).hasMatch();
}

bool NativeHostManifestInstaller::isFirefoxExtensionId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\}"
        "|[A-Za-z0-9._-]*@[A-Za-z0-9._-]+)$"));
    // The length limit is tested before the pattern. The part before "@" may be empty, so "@host"
    // passes, but the part after it needs at least one character.
    return id.size() <= 255 && pattern.match(id).hasMatch();
}

bool NativeHostManifestInstaller::install(const ExtensionIds& ids, QTextStream& report, QTextStream& errors) const
{
    // Both ids are checked before anything else, so two bad ids give two messages and every
    // existing manifest stays untouched.
    bool idsValid = true;
    if (!ids.chromium.isEmpty() && !isChromiumExtensionId(ids.chromium)) {
        errors << "Not a Chromium extension id (32 letters from a to p): " << ids.chromium << '\n';
        idsValid = false;
    }
    if (!ids.firefox.isEmpty() && !isFirefoxExtensionId(ids.firefox)) {
        errors << "Not a Firefox extension id (a GUID in braces or name@domain): " << ids.firefox << '\n';
        idsValid = false;
    }
    if (!idsValid) {
        errors << "Nothing was written.\n";
        return false;
    }
    // This is reached only when every id that was given is well formed.
    if (ids.chromium.isEmpty() && ids.firefox.isEmpty()) {
        errors << "No extension id was given, so no browser may start the host and nothing was written. "
                  "Pass --chromium-extension-id for Chromium and Google Chrome, "
                  "--firefox-extension-id for Firefox.\n";
        return false;
    }

    bool failed = false;
    for (const Browser browser : allBrowsers) {
        const QString path = manifestPath(browser);
        // With only a Firefox id, Chromium and Google Chrome are reported as skipped and the loop
        // goes on, so install still returns true.
        if ((isChromiumFamily(browser) ? ids.chromium : ids.firefox).isEmpty()) {
            errors << browserName(browser) << ": no manifest written, no "
                   << (isChromiumFamily(browser) ? "--chromium-extension-id" : "--firefox-extension-id")
                   << " was given.\n";
            continue;
        }
        QSaveFile file(path);
        // Each step runs only if the one before it succeeded. QSaveFile writes to a temporary
        // file, and commit replaces the target with it, so a failure leaves any earlier manifest
        // as it was.
        const bool written = QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
            && file.write(QJsonDocument(manifest(browser, ids)).toJson(QJsonDocument::Indented)) >= 0 && file.commit();
        if (!written) {
            errors << browserName(browser) << ": cannot write " << path << ": " << file.errorString() << '\n';
            // A failure for one browser does not stop the others; it only makes the result false.
            failed = true;
            continue;
        }
        report << browserName(browser) << ": wrote " << path << '\n';
    }
    return !failed;
}

// Only the three fixed manifest paths are touched. A missing file is not an error, so uninstalling
// twice succeeds both times.
bool NativeHostManifestInstaller::uninstall(QTextStream& report, QTextStream& errors) const
{
    bool failed = false;
    for (const Browser browser : allBrowsers) {
        QFile file(manifestPath(browser));
        if (!file.exists())
            continue;
        if (!file.remove()) {
            errors << browserName(browser) << ": cannot remove " << file.fileName() << ": " << file.errorString()
                   << '\n';
            failed = true;
            continue;
        }
        report << browserName(browser) << ": removed " << file.fileName() << '\n';
    }
    return !failed;
}

QJsonObject NativeHostManifestInstaller::manifest(Browser browser, const ExtensionIds& ids) const
{
    // The "stdio" type has the browser talk to the program at m_hostPath over its standard input
    // and output.
    QJsonObject object {
        {QStringLiteral("name"), QLatin1String(hostName)},
        {QStringLiteral("description"), QStringLiteral("Vellumark browser extension host")},
        {QStringLiteral("path"), m_hostPath},
        {QStringLiteral("type"), QStringLiteral("stdio")},
    };
    if (isChromiumFamily(browser))
        object.insert(QStringLiteral("allowed_origins"),
                      QJsonArray {QStringLiteral("chrome-extension://%1/").arg(ids.chromium)});
    else
        object.insert(QStringLiteral("allowed_extensions"), QJsonArray {ids.firefox});
    return object;
}

} // namespace vellumark
