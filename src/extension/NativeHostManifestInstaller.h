#pragma once

#include <QJsonObject>
#include <QString>

class QTextStream;

namespace vellumark {

// Registers the host with the user's browsers: writes, per user, the host
// manifest "io.tessolin.vellumark.json" into the native-messaging folders
// that Chromium, Google Chrome and Firefox read, and removes those files
// again. Each manifest names the one extension allowed to start the host.
class NativeHostManifestInstaller
{
public:
    static constexpr char hostName[] = "io.tessolin.vellumark";

    enum class Browser { chromium, googleChrome, firefox };

    struct ExtensionIds
    {
        QString chromium; // serves Chromium and Google Chrome
        QString firefox;
    };

    // hostPath: the absolute path of the host program the manifests name.
    explicit NativeHostManifestInstaller(QString hostPath);

    static QString manifestPath(Browser browser);
    // 32 letters from "a" to "p".
    static bool isChromiumExtensionId(const QString& id);
    // A GUID in braces or a name in the form of a mail address.
    static bool isFirefoxExtensionId(const QString& id);

    // Writes the manifests of the browsers whose id is given, each
    // atomically. Progress goes to report, the reasons for what was not
    // written to errors. True when at least one manifest was written and
    // none failed; an id in the wrong form writes nothing at all.
    bool install(const ExtensionIds& ids, QTextStream& report, QTextStream& errors) const;
    // Removes the manifests written by install, and nothing else.
    bool uninstall(QTextStream& report, QTextStream& errors) const;

private:
    QJsonObject manifest(Browser browser, const ExtensionIds& ids) const;

    QString m_hostPath;
};

} // namespace vellumark
