#pragma once

#include <QString>

namespace vellumark {

// Writes the host's one line per received message: to the system log (the
// journal), or to standard error when the environment value
// VELLUMARK_NATIVE_HOST_LOG is "stderr". Standard output is never used: it
// belongs to the browser.
class NativeHostLog
{
public:
    enum class Destination { systemLog, standardError };

    static constexpr char environmentVariable[] = "VELLUMARK_NATIVE_HOST_LOG";
    static constexpr char lineFormat[] = "Received message from browser.runtime.sendNativeMessage: %s (profile: %s)";

    explicit NativeHostLog(Destination destination);
    ~NativeHostLog();
    NativeHostLog(const NativeHostLog&) = delete;
    NativeHostLog& operator=(const NativeHostLog&) = delete;

    static Destination destinationFromEnvironment();

    void receivedMessage(const QString& messageText, const QString& profile) const;

private:
    Destination m_destination;
};

} // namespace vellumark
