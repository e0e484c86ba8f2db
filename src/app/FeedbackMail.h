#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>

namespace vellumark {

// The feedback message that "Send Feedback…" hands to the mail program: its
// subject, a body with the version and a short summary of the machine, and
// the "mailto:" address that carries both.
class FeedbackMail
{
public:
    struct SystemFacts
    {
        QString version = QStringLiteral("?");
        QString build = QStringLiteral("?");
        QString operatingSystem;
        QString machine = QStringLiteral("Unknown");
        QString processor = QStringLiteral("Unknown");
        std::uint64_t physicalMemoryBytes = 0;
    };

    // The facts of this machine: os-release's PRETTY_NAME and the kernel
    // release, the DMI product name, the processor's "model name" and the
    // memory that sysinfo reports. Unknown values read "Unknown".
    static SystemFacts collect(const QString& version, const QString& build);

    static QString subject(const SystemFacts& facts);
    static QString body(const SystemFacts& facts);
    // mailto:<support mailbox>?subject=...&body=... with every value
    // percent-encoded as UTF-8 ("+" and "&" included).
    static QUrl address(const SystemFacts& facts);

    // The first line of a text file with its line break removed, or
    // "Unknown" when it cannot be read or is empty.
    static QString firstLineOf(const QString& path);
    // The value of "key: value" or "KEY=value" lines of a file, or nothing.
    static QString fieldOf(const QString& path, const QString& key, QChar separator);
};

} // namespace vellumark
