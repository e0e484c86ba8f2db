/*
 * Holds the one pending import address, reached through SharedInstances. Also pulls that address
 * out of a written vellumark import address by checking the literal prefix and host before parsing
 * the query.
 */
#include "app/AppURLHandler.h"

#include "platform/lifetime/SharedInstances.h"

#include <QUrlQuery>

namespace vellumark {

AppURLHandler& AppURLHandler::shared()
{
    return SharedInstances::get<AppURLHandler>([] { return new AppURLHandler; });
}

AppURLHandler::AppURLHandler(QObject* parent)
    : QObject(parent)
{
}

void AppURLHandler::setPendingImportURL(const std::optional<QString>& value)
{
    if (value == m_pendingImportURL)
        return;
    m_pendingImportURL = value;
    Q_EMIT pendingImportURLChanged(m_pendingImportURL);
}

std::optional<QString> AppURLHandler::importAddress(const QString& writtenAddress)
{
    const QString prefix = QStringLiteral("vellumark://");
    if (!writtenAddress.startsWith(prefix))
        return std::nullopt;
    qsizetype hostEnd = writtenAddress.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = writtenAddress.indexOf(stop, prefix.size());
        if (at >= 0 && at < hostEnd)
            hostEnd = at;
    }
    if (QStringView(writtenAddress).mid(prefix.size(), hostEnd - prefix.size()) != QLatin1String("import"))
        return std::nullopt;
    const QUrl address(writtenAddress, QUrl::StrictMode);
    if (!address.isValid() || !address.hasQuery() || address.query().isEmpty())
        return std::nullopt;
    // Names and values are read fully encoded and decoded by hand below, so an encoded name such
    // as "%75rl" still matches "url".
    const QUrlQuery query(address.query(QUrl::FullyEncoded));
    for (const auto& [name, value] : query.queryItems(QUrl::FullyEncoded)) {
        if (QUrl::fromPercentEncoding(name.toUtf8()) != QLatin1String("url"))
            continue;
        // Only percent escapes are decoded: a "+" stays a plus.
        const QString decoded = QUrl::fromPercentEncoding(value.toUtf8());
        if (decoded.isEmpty())
            return std::nullopt;
        return decoded;
    }
    return std::nullopt;
}

} // namespace vellumark
