#pragma once

#include <QByteArray>
#include <QString>

namespace vellumark {

// Synchronous access to the user's Secret Service (through QtKeychain). One
// item per service and account; secrets never fall back to a clear-text file.
//
// Each call waits for the store in a local event loop (user input is held
// back meanwhile), so call it from the GUI thread, one call at a time.
class SecretStore
{
public:
    enum class Outcome { found, notFound, failed };

    struct ReadResult
    {
        Outcome outcome = Outcome::failed;
        QByteArray data;
    };

    // How the bytes are kept in the store: as text (the bytes must be UTF-8)
    // or as binary data.
    enum class Encoding { text, binary };

    static ReadResult read(const QString& service, const QString& account);
    // Stores the bytes, replacing the item of the same service, account and
    // encoding. True when the store confirmed the write.
    static bool write(const QString& service, const QString& account, const QByteArray& data,
                      Encoding encoding = Encoding::text);
    // Removes every item of the service and account. True when they are gone
    // or there was none.
    static bool remove(const QString& service, const QString& account);

    // Longest wait for the store before a call counts as failed; long enough
    // for the user to answer an unlock prompt of the store.
    static constexpr int timeoutMilliseconds = 120000;
};

} // namespace vellumark
