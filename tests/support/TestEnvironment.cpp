#include "TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace vellumark::test {

namespace {

std::unique_ptr<QTemporaryDir>& processHome()
{
    static std::unique_ptr<QTemporaryDir> home;
    return home;
}

std::unique_ptr<QTemporaryDir>& caseHome()
{
    static std::unique_ptr<QTemporaryDir> home;
    return home;
}

// The home of the case that started this process, when one did; that case
// removes it.
QString& sharedCaseHome()
{
    static QString home;
    return home;
}

// Points HOME and the XDG folders below `root`, creating them.
void useHome(const QString& root, bool withRuntimeFolder)
{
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
    // QSettings reads the configuration folder once per process; every
    // home has its own.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, root + QStringLiteral("/.config"));
    if (withRuntimeFolder) {
        // Private to the user, as the platform requires of it.
        const QString runtime = root + QStringLiteral("/.runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
}

} // namespace

void TestEnvironment::isolate()
{
    auto& home = processHome();
    if (home)
        return;
    home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vellumark-test-XXXXXX"));
    useHome(home->path(), qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"));
    // Settings of the user's environment must not leak into tests.
    qunsetenv("VELLUMARK_CLOUD_CONTAINER");
    qunsetenv("HF_HOME");
    qunsetenv("HF_HUB_CACHE");
}

void TestEnvironment::beginCase()
{
    isolate();
    sharedCaseHome() = qEnvironmentVariable(caseHomeVariable);
    if (!sharedCaseHome().isEmpty()) {
        useHome(sharedCaseHome(), true);
        return;
    }
    caseHome() = std::make_unique<QTemporaryDir>(processHome()->filePath(QStringLiteral("case-XXXXXX")));
    useHome(caseHome()->path(), true);
}

void TestEnvironment::endCase()
{
    caseHome().reset();
    sharedCaseHome().clear();
    if (processHome()) {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, processHome()->path() + QStringLiteral("/.config"));
    }
}

QString TestEnvironment::homePath()
{
    if (!sharedCaseHome().isEmpty())
        return sharedCaseHome();
    if (caseHome())
        return caseHome()->path();
    return processHome() ? processHome()->path() : QDir::homePath();
}

} // namespace vellumark::test
