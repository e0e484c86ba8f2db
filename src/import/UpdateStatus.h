#pragma once

#include <QMetaType>
#include <QString>

namespace vellumark {

// Update state of one external tool (yt-dlp or ffmpeg).
class UpdateStatus
{
public:
    enum class Kind {
        upToDate,    // version(): the version to show
        available,   // current() and latest(): a different version is offered
        unknown,     // nothing known yet, or no ffmpeg to check
        checking,    // a check runs
        updating,    // a binary update or installation runs
        checkFailed, // the last check, update or installation failed
    };

    UpdateStatus() = default;

    static UpdateStatus upToDate(const QString& version) { return UpdateStatus(Kind::upToDate, version, QString()); }
    static UpdateStatus available(const QString& current, const QString& latest)
    {
        return UpdateStatus(Kind::available, current, latest);
    }
    static UpdateStatus unknown() { return UpdateStatus(Kind::unknown, QString(), QString()); }
    static UpdateStatus checking() { return UpdateStatus(Kind::checking, QString(), QString()); }
    static UpdateStatus updating() { return UpdateStatus(Kind::updating, QString(), QString()); }
    static UpdateStatus checkFailed() { return UpdateStatus(Kind::checkFailed, QString(), QString()); }

    Kind kind() const { return m_kind; }
    // upToDate: the version; available: the current version.
    QString version() const { return m_first; }
    QString current() const { return m_first; }
    QString latest() const { return m_second; }

    bool operator==(const UpdateStatus&) const = default;

    // Readable form for diagnostics and tests: "upToDate(2024.01.01)", "checking", ...
    QString debugText() const;

private:
    UpdateStatus(Kind kind, const QString& first, const QString& second) : m_kind(kind), m_first(first), m_second(second) {}

    Kind m_kind = Kind::unknown;
    QString m_first;
    QString m_second;
};

} // namespace vellumark

Q_DECLARE_METATYPE(vellumark::UpdateStatus)
