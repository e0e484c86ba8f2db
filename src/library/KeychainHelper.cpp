#include "library/KeychainHelper.h"

#include "library/LibraryLocations.h"
#include "platform/keychain/SecretStore.h"
#include "platform/reporting/ErrorReporter.h"

#include <QStringDecoder>

namespace vellumark {

namespace {

std::optional<QString> decodedText(const SecretStore::ReadResult& result)
{
    if (result.outcome != SecretStore::Outcome::found)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(result.data);
    if (decoder.hasError())
        return std::nullopt;
    // A secret that passes through here must never show up in an error report.
    ErrorReporter::redactValue(text);
    return text;
}

} // namespace

QString KeychainHelper::service()
{
    static const QString name = QString::fromLatin1(LibraryLocations::applicationIdentifier);
    return name;
}

QString KeychainHelper::legacyService()
{
    static const QString name = service() + QStringLiteral(".legacy");
    return name;
}

std::optional<QString> KeychainHelper::read(const QString& key)
{
    return decodedText(SecretStore::read(service(), key));
}

std::optional<QString> KeychainHelper::readLegacy(const QString& key)
{
    return decodedText(SecretStore::read(legacyService(), key));
}

std::optional<QString> KeychainHelper::readMovingLegacy(const QString& key)
{
    if (std::optional<QString> current = read(key))
        return current;
    std::optional<QString> legacy = readLegacy(key);
    if (legacy)
        save(*legacy, key);
    return legacy;
}

bool KeychainHelper::save(const QString& value, const QString& key)
{
    // Lone surrogates cannot be written as UTF-8 without loss.
    if (!value.isValidUtf16())
        return false;
    const QByteArray bytes = value.toUtf8();
    ErrorReporter::redactValue(value);

    if (!SecretStore::write(service(), key, bytes))
        return false;
    // The store replaces an item of the same kind in place; an item of
    // another kind under the same key would still shadow the new one.
    const SecretStore::ReadResult check = SecretStore::read(service(), key);
    if (check.outcome == SecretStore::Outcome::found && check.data != bytes) {
        if (!SecretStore::remove(service(), key) || !SecretStore::write(service(), key, bytes))
            return false;
    }
    SecretStore::remove(legacyService(), key);
    return true;
}

bool KeychainHelper::remove(const QString& key)
{
    return SecretStore::remove(service(), key);
}

bool KeychainHelper::removeLegacy(const QString& key)
{
    return SecretStore::remove(legacyService(), key);
}

} // namespace vellumark
