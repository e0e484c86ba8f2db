#pragma once

#include <QString>
#include <QUrl>

namespace vellumark {

// What one look at the release feed found.
struct UpdateCheckResult
{
    enum class Outcome { upToDate, updateAvailable, failed };
    enum class Trigger { automatic, user };

    Outcome outcome = Outcome::failed;
    Trigger trigger = Trigger::automatic;
    QString latestVersion;
    // The page where the new release can be had (http or https only).
    QUrl downloadPage;
    QString releaseNotes;
    QString errorMessage;
};

} // namespace vellumark
