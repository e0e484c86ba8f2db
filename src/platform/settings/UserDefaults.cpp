/*
 * Places the settings file under the generic config location and opens a new INI-format QSettings
 * handle on it for each caller.
 */
#include "platform/settings/UserDefaults.h"

#include <QDir>
#include <QStandardPaths>

namespace vellumark {

QString UserDefaults::filePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("io.tessolin.Vellumark/settings.ini"));
}

std::unique_ptr<QSettings> UserDefaults::standard()
{
    return std::make_unique<QSettings>(filePath(), QSettings::IniFormat);
}

} // namespace vellumark
