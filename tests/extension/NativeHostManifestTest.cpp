// Registers the built host with the browsers in a temporary home folder.

#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr char chromiumId[] = "abcdefghijklmnopabcdefghijklmnop";
constexpr char firefoxId[] = "lectures@vellumark.example";

// The folders the browsers' documentation gives, below the home folder.
constexpr std::array manifestPaths {
    ".config/chromium/NativeMessagingHosts/io.tessolin.vellumark.json",
    ".config/google-chrome/NativeMessagingHosts/io.tessolin.vellumark.json",
    ".mozilla/native-messaging-hosts/io.tessolin.vellumark.json",
};

// The result of one host run; exitCode stays -1 and both texts stay empty when the host did not
// finish within the wait or did not exit normally, so any exit-code assertion then fails.
struct HostRun
{
    int exitCode = -1;
    QString output;
    QString errors;
};

// Each test gets its own temporary folder as the host's home, and that folder and everything the
// host wrote into it are deleted when the fixture is destroyed.
class NativeHostManifestTest : public ::testing::Test
{
protected:
    // Starts the built host with the given arguments and blocks for at most 60 seconds; standard
    // output and error are read only after the process has ended.
    HostRun runHost(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        // HOME alone decides where the manifests go: dropping an inherited XDG_CONFIG_HOME keeps
        // the config folder from pointing anywhere except the .config paths below the temporary
        // home that the tests inspect.
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VELLUMARK_NATIVE_HOST_PATH), arguments);
        HostRun run;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        run.output = QString::fromUtf8(process.readAllStandardOutput());
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString inHome(const char* relativePath) const { return m_home.filePath(QString::fromLatin1(relativePath)); }

    // A missing file gives an empty object, so the key comparison then fails on an empty key list.
    // Text that does not parse fails a non-fatal check tagged with the path, and a document that
    // is not an object also gives an empty object.
    QJsonObject readManifest(const char* relativePath) const
    {
        QFile file(inHome(relativePath));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << relativePath;
        return document.object();
    }

    QTemporaryDir m_home;
};

TEST_F(NativeHostManifestTest, InstallWritesEachBrowsersManifestAndUninstallRemovesOnlyThose)
{
    // The Chromium id is passed as a separate argument and the Firefox id in --option=value form,
    // so one install covers both spellings.
    const HostRun install = runHost({QStringLiteral("--install"), QStringLiteral("--chromium-extension-id"),
                                 QLatin1String(chromiumId), QStringLiteral("--firefox-extension-id=%1").arg(firefoxId)});
    ASSERT_EQ(install.exitCode, 0) << install.errors.toStdString();

    // canonicalFilePath resolves links and relative parts, so each manifest must hold the resolved
    // absolute path of the host, not the build path as written.
    const QString hostPath = QFileInfo(QStringLiteral(VELLUMARK_NATIVE_HOST_PATH)).canonicalFilePath();
    const QJsonArray chromiumOrigins {QStringLiteral("chrome-extension://%1/").arg(chromiumId)};
    const QJsonArray firefoxExtensions {QLatin1String(firefoxId)};
    for (const char* relativePath : manifestPaths) {
        SCOPED_TRACE(relativePath);
        const QJsonObject manifest = readManifest(relativePath);
        // The folder decides the expected list: Firefox manifests name extension ids under
        // allowed_extensions, and both Chromium-family manifests name origins under
        // allowed_origins.
        const bool firefox = QByteArrayView(relativePath).startsWith(".mozilla");
        const QString allowedKey = firefox ? QStringLiteral("allowed_extensions") : QStringLiteral("allowed_origins");
        // QJsonObject::keys returns its keys sorted, so the expected list is alphabetical; either
        // allowed_ key sorts before description. Any extra or missing key fails.
        EXPECT_EQ(manifest.keys(), (QStringList {allowedKey, QStringLiteral("description"), QStringLiteral("name"),
                                                 QStringLiteral("path"), QStringLiteral("type")}));
        EXPECT_EQ(manifest.value(QStringLiteral("name")).toString(), QStringLiteral("io.tessolin.vellumark"));
        EXPECT_FALSE(manifest.value(QStringLiteral("description")).toString().isEmpty());
        EXPECT_EQ(manifest.value(QStringLiteral("type")).toString(), QStringLiteral("stdio"));
        EXPECT_EQ(manifest.value(allowedKey).toArray(), firefox ? firefoxExtensions : chromiumOrigins);

        const QFileInfo host(manifest.value(QStringLiteral("path")).toString());
        EXPECT_TRUE(host.isAbsolute());
        EXPECT_TRUE(host.isExecutable());
        EXPECT_EQ(host.filePath(), hostPath);
    }

    // Another program's manifest beside ours must survive the removal.
    const QString neighbour = QFileInfo(inHome(manifestPaths[0])).absolutePath() + QStringLiteral("/org.example.other.json");
    // A file with another name is written into the Chromium folder after the install, so removal
    // must go by our manifest's name and not empty the folder.
    QFile neighbourFile(neighbour);
    ASSERT_TRUE(neighbourFile.open(QIODevice::WriteOnly));
    neighbourFile.write("{}");
    neighbourFile.close();

    // Removal takes no ids: it has to find every manifest written by the install on its own.
    const HostRun uninstall = runHost({QStringLiteral("--uninstall")});
    EXPECT_EQ(uninstall.exitCode, 0) << uninstall.errors.toStdString();
    for (const char* relativePath : manifestPaths)
        EXPECT_FALSE(QFile::exists(inHome(relativePath))) << relativePath;
    EXPECT_TRUE(QFile::exists(neighbour));
}

// Each case installs into a freshly emptied home and checks the exit code, a fragment of the error
// text, and which of the three manifests now exist.
TEST_F(NativeHostManifestTest, OnlyBrowsersWithAValidIdGetAManifest)
{
    const QString chromium = QStringLiteral("--chromium-extension-id=%1").arg(chromiumId);
    const QString firefox = QStringLiteral("--firefox-extension-id=%1").arg(firefoxId);
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        // Index 0 is the Chromium folder, 1 the Chrome folder and 2 the Mozilla folder, so {true,
        // true, false} means only the two Chromium-family manifests.
        std::array<bool, 3> written; // in the order of manifestPaths
        const char* reason;
    } cases[] = {
        {"no ids", {QStringLiteral("--install")}, 1, {false, false, false}, "No extension id was given"},
        {"empty ids",
         {QStringLiteral("--install"), QStringLiteral("--chromium-extension-id="), QStringLiteral("--firefox-extension-id=")},
         1, {false, false, false}, "No extension id was given"},
        {"Firefox id only", {QStringLiteral("--install"), firefox}, 0, {false, false, true}, "--chromium-extension-id"},
        {"Chromium id only", {QStringLiteral("--install"), chromium}, 0, {true, true, false}, "--firefox-extension-id"},
        {"wildcard Chromium id", {QStringLiteral("--install"), QStringLiteral("--chromium-extension-id=*"), firefox},
         1, {false, false, false}, "Not a Chromium extension id"},
        {"wildcard Firefox id", {QStringLiteral("--install"), chromium, QStringLiteral("--firefox-extension-id=*")},
         1, {false, false, false}, "Not a Firefox extension id"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Emptying the home between cases keeps a manifest from an earlier case from counting. The
        // folder is then made again because the host is started with HOME pointing at it.
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());

        const HostRun run = runHost(entry.arguments);
        EXPECT_EQ(run.exitCode, entry.exitCode);
        // The fragment is checked on success too. For example, "Chromium id only" exits 0 but its
        // error text must still name --firefox-extension-id, the option it lacked.
        EXPECT_TRUE(run.errors.contains(QLatin1String(entry.reason))) << run.errors.toStdString();
        // A wildcard id for one browser fails the whole install: exit 1 and no manifest at all,
        // even for the browser whose id was valid.
        for (std::size_t index = 0; index < manifestPaths.size(); ++index)
            EXPECT_EQ(QFile::exists(inHome(manifestPaths[index])), entry.written[index]) << manifestPaths[index];
    }
}

} // namespace
