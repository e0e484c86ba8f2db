#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace vellumark {

// The one holder of a web address handed over through the "vellumark"
// scheme and not yet taken by the main window. GUI thread only.
class AppURLHandler : public QObject
{
    Q_OBJECT

public:
    static AppURLHandler& shared();

    explicit AppURLHandler(QObject* parent = nullptr);

    std::optional<QString> pendingImportURL() const { return m_pendingImportURL; }
    // Notifies only when the value differs from the stored one.
    void setPendingImportURL(const std::optional<QString>& value);

    // The web address that a "vellumark://import?url=..." address carries:
    // scheme "vellumark", host "import", the first query item named "url"
    // with a value that is not empty. Compared exactly, case and all;
    // anything else gives nothing.
    // The text is the address as written: the scheme and host are compared
    // before any normalisation (a parsed URL lowers both).
    static std::optional<QString> importAddress(const QString& writtenAddress);

Q_SIGNALS:
    void pendingImportURLChanged(const std::optional<QString>& value);

private:
    std::optional<QString> m_pendingImportURL;
};

} // namespace vellumark
