#pragma once

#include <QWidget>

class QLabel;

namespace vellumark {

class LibraryStore;

// A strip above the window's panes while the library's changes cannot be
// saved: the system's reason, and that the changes are kept and tried
// again. It appears at the first failed save after a successful one and
// goes with the next successful save.
class SaveFailureBanner : public QWidget
{
    Q_OBJECT

public:
    explicit SaveFailureBanner(LibraryStore& library, QWidget* parent = nullptr);

    QString text() const;
    void retranslate();

private:
    void refresh();

    LibraryStore& m_library;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
};

} // namespace vellumark
