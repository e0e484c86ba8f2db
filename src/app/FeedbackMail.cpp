/*
 * Builds the feedback message for the mail program. collect reads system facts from files under
 * /etc, /sys and /proc and from sysinfo, using Qt's QSysInfo or placeholder text when those give
 * nothing. subject and body turn the facts into text, and address joins both into a mailto URL for
 * the support mailbox. firstLineOf and fieldOf are the file readers that collect relies on;
 * neither reports an error, and each returns "Unknown" or an empty string instead. No state is
 * kept between calls, so one collect result can be passed to all three builders.
 */
#include "app/FeedbackMail.h"

#include "app/ProductAddresses.h"

#include <QFile>
#include <QSysInfo>
#include <QUrlQuery>

#include <sys/sysinfo.h>

namespace vellumark {

namespace {

// Pads a field name with spaces to nine characters, so the values after "App:", "Linux:",
// "Machine:", "CPU:" and "RAM:" start in one column; a longer text is not cut.
QString label(const QString& text)
{
    return text.leftJustified(9, QLatin1Char(' '));
}

// A horizontal rule of 40 copies of one character, which frames the system information block at
// both ends.
QString ruleLine()
{
    return QString(40, QChar(0x2500));
}

} // namespace

QString FeedbackMail::firstLineOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Unknown");
    // Only the first line is read, so a file whose first line is blank gives "Unknown" even when
    // later lines hold text.
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    return line.isEmpty() ? QStringLiteral("Unknown") : line;
}

QString FeedbackMail::fieldOf(const QString& path, const QString& key, QChar separator)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Returns at the first line whose key matches, so a key that occurs more than once yields its
    // earliest value.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const qsizetype at = line.indexOf(separator);
        // Skips lines without the separator and lines whose trimmed text before the first
        // separator differs from key; the match is case-sensitive, and "model name\t: X" split at
        // ':' matches "model name".
        if (at < 0 || line.left(at).trimmed() != key)
            continue;
        // Only the first separator splits, so a value may hold the separator itself: "KEY=a=b"
        // gives "a=b".
        QString value = line.mid(at + 1).trimmed();
        // Removes one pair of enclosing double quotes, as in PRETTY_NAME="Name"; the size check
        // leaves a lone quote character as it is.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

FeedbackMail::SystemFacts FeedbackMail::collect(const QString& version, const QString& build)
{
    SystemFacts facts;
    facts.version = version.isEmpty() ? QStringLiteral("?") : version;
    facts.build = build.isEmpty() ? QStringLiteral("?") : build;
    QString prettyName = fieldOf(QStringLiteral("/etc/os-release"), QStringLiteral("PRETTY_NAME"), QLatin1Char('='));
    // When os-release is missing or has no PRETTY_NAME, Qt's own product name is used.
    if (prettyName.isEmpty())
        prettyName = QSysInfo::prettyProductName();
    facts.operatingSystem = prettyName + QStringLiteral(" (") + QSysInfo::kernelVersion() + QLatin1Char(')');
    facts.machine = firstLineOf(QStringLiteral("/sys/class/dmi/id/product_name"));
    const QString processor = fieldOf(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name"), QLatin1Char(':'));
    facts.processor = processor.isEmpty() ? QStringLiteral("Unknown") : processor;
    // If sysinfo fails, physicalMemoryBytes keeps its default of 0. totalram counts units of
    // mem_unit bytes, and the cast makes the product 64-bit before the multiplication.
    struct sysinfo info {};
    if (sysinfo(&info) == 0)
        facts.physicalMemoryBytes = std::uint64_t(info.totalram) * info.mem_unit;
    return facts;
}

QString FeedbackMail::subject(const SystemFacts& facts)
{
    return QStringLiteral("Feedback — Vellumark ") + facts.version;
}

QString FeedbackMail::body(const SystemFacts& facts)
{
    const QString newline = QStringLiteral("\n");
    QString body;
    // Three empty lines come first, so the writer's own text goes above the rule and the system
    // block.
    body += newline + newline + newline;
    body += ruleLine() + newline;
    body += QStringLiteral(
                "Thank you so much for taking the time to reach out. Whether you have a bug to report, a feature "
                "you'd love to see, or just want to share how Vellumark has (or hasn't) worked for you, we genuinely "
                "appreciate hearing it. Constructive criticism is every bit as welcome as kind words, and either one "
                "helps make the app better.")
        + newline + newline;
    body += QStringLiteral("The system information below can help us investigate bug reports. Feel free to delete "
                           "it if you'd rather not share.")
        + newline + newline + newline;
    body += label(QStringLiteral("App:")) + QStringLiteral("Vellumark ") + facts.version + QStringLiteral(" (build ")
        + facts.build + QStringLiteral(")") + newline;
    body += label(QStringLiteral("Linux:")) + facts.operatingSystem + newline;
    body += label(QStringLiteral("Machine:")) + facts.machine + newline;
    body += label(QStringLiteral("CPU:")) + facts.processor + newline;
    // Shifting right by 30 divides by 2^30 and rounds down: 17179869184 bytes shows as "16 GB",
    // and anything under 2^30 bytes shows as "0 GB".
    body += label(QStringLiteral("RAM:")) + QString::number(facts.physicalMemoryBytes >> 30) + QStringLiteral(" GB")
        + newline;
    body += ruleLine();
    return body;
}

QUrl FeedbackMail::address(const SystemFacts& facts)
{
    // Every character outside the unreserved set is escaped, so "+", "&",
    // "=" and line breaks reach the mail program as written.
    const auto encode = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // The mailbox goes in unencoded, and only subject and body pass through encode; non-ASCII
    // characters such as the subject's dash become UTF-8 percent escapes.
    const QString text = QStringLiteral("mailto:") + ProductAddresses::supportMailbox() + QStringLiteral("?subject=")
        + encode(subject(facts)) + QStringLiteral("&body=") + encode(body(facts));
    // In StrictMode, ill-formed text yields an invalid QUrl instead of a repaired one.
    return QUrl(text, QUrl::StrictMode);
}

} // namespace vellumark
