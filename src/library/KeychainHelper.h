#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vellumark {

// Keeps short secrets (the hosted model's API key under "claudeAPIKey") in the
// user's Secret Service: one item per key, service = the application's
// identifier, account = the key, value = the text as UTF-8.
//
// The legacy operations reach the items an older release kept under a second
// service name; readMovingLegacy() reads a key and moves a value found there
// into the current store. To forget a key, remove it from both.
//
// The plain operations are synchronous (they wait for the store in a nested
// event loop); the ...Async forms do the same without a nested loop: they
// are coroutines that resume on the GUI thread when the store answered.
// Both report failures only through their results. Call them from the GUI
// thread.
class KeychainHelper
{
public:
    // The account of the hosted model's API key.
    static constexpr const char* claudeAPIKeyAccount = "claudeAPIKey";

    static QString service();
    static QString legacyService();

    // The stored text, or nothing when there is no item, the store fails or
    // the stored bytes are not UTF-8.
    static std::optional<QString> read(const QString& key);
    static std::optional<QString> readLegacy(const QString& key);

    // read(), else the legacy value, which is then saved in the current store;
    // the legacy item is removed only once that save succeeded.
    static std::optional<QString> readMovingLegacy(const QString& key);

    // Stores the value under the key. The new item is written first and the
    // legacy item removed only after that succeeded, so a failed save keeps
    // whatever the user had. False when the value is not valid Unicode or the
    // store refused the write.
    static bool save(const QString& value, const QString& key);

    // True when the item is gone afterwards (also when there was none).
    static bool remove(const QString& key);
    static bool removeLegacy(const QString& key);

    // The same operations, awaited.
    static QCoro::Task<std::optional<QString>> readAsync(QString key);
    static QCoro::Task<std::optional<QString>> readLegacyAsync(QString key);
    static QCoro::Task<std::optional<QString>> readMovingLegacyAsync(QString key);
    static QCoro::Task<bool> saveAsync(QString value, QString key);
    static QCoro::Task<bool> removeAsync(QString key);
    static QCoro::Task<bool> removeLegacyAsync(QString key);
};

} // namespace vellumark
