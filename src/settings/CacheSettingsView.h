#pragma once

#include <QWidget>

class QVBoxLayout;

namespace vellumark {

class CacheSettingsModel;
class LibraryStore;
class URLDownloadService;

// The Cache tab: the files of the downloads folder with their sizes, which
// can be removed one by one or all at once, except those still in use (a
// lecture's media, or part of a running download). Each showing rescans.
class CacheSettingsView : public QWidget
{
    Q_OBJECT

public:
    // Without a store the lectures count as unreadable: nothing is deletable.
    explicit CacheSettingsView(LibraryStore* store, QWidget* parent = nullptr);
    CacheSettingsView(LibraryStore* store, URLDownloadService& downloads, const QString& downloadsFolder,
                      QWidget* parent = nullptr);

    CacheSettingsModel& model() { return *m_model; }
    // The remove-all button: asks for confirmation, then removes.
    void confirmRemoveAll();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    CacheSettingsModel* m_model = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

} // namespace vellumark
