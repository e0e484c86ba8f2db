#pragma once

#include "library/MarginNote.h"

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vellumark::ui {
class SegmentedControl;
}

namespace vellumark {

// The form of a margin note: its phrase, its text and, when asked for, the
// margin side. The confirming button (or Ctrl+Return while it is enabled)
// hands back both texts trimmed of spaces and tabs; it stays disabled while
// either is blank.
class MarginNoteEditor : public QWidget
{
    Q_OBJECT

public:
    MarginNoteEditor(const QString& initialAnchor, const QString& initialNote, MarginNote::Side initialSide,
                     const QString& submitKey, bool showSidePicker, QWidget* parent = nullptr);

    bool canCommit() const;
    QLineEdit* anchorField() const { return m_anchor; }
    QPlainTextEdit* noteField() const { return m_note; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }
    MarginNote::Side side() const { return m_side; }
    void setSide(MarginNote::Side side);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void committed(const QString& anchor, const QString& note, vellumark::MarginNote::Side side);
    void cancelled();

private:
    void commit();
    void updateEnabled();

    QLineEdit* m_anchor;
    QPlainTextEdit* m_note;
    ui::SegmentedControl* m_sidePicker = nullptr;
    QPushButton* m_cancel;
    QPushButton* m_submit;
    MarginNote::Side m_side;
};

} // namespace vellumark
