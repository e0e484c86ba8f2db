#include "TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace vellumark::test {

namespace {
std::unique_ptr<QTemporaryDir>& temporaryHome()
{
    static std::unique_ptr<QTemporaryDir> home;
    return home;
}
} // namespace

void TestEnvironment::isolate()
{
    auto& home = temporaryHome();
    if (home)
        return;
    home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vellumark-test-XXXXXX"));
    const QString root = home->path();
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_STATE_HOME", "/.local/state"},
    };
    for (const auto& entry : folders) {
        const QString path = root + QLatin1String(entry.folder);
        QDir().mkpath(path);
        qputenv(entry.variable, QFile::encodeName(path));
    }
    // Settings of the user's environment must not leak into tests.
    qunsetenv("VELLUMARK_CLOUD_CONTAINER");
    qunsetenv("HF_HOME");
    qunsetenv("HF_HUB_CACHE");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = root + QStringLiteral("/.runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
}

QString TestEnvironment::homePath()
{
    return temporaryHome() ? temporaryHome()->path() : QDir::homePath();
}

} // namespace vellumark::test
