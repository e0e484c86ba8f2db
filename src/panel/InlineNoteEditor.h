#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace vellumark {

// The text editor of an inline note with cancel and confirm. The text is
// handed back as typed; confirming (the button or Ctrl+Return) is possible
// only while the text is not blank after trimming spaces and tabs.
class InlineNoteEditor : public QWidget
{
    Q_OBJECT

public:
    // submitKey: the interface text key of the confirm button.
    InlineNoteEditor(const QString& initialText, const QString& submitKey, QWidget* parent = nullptr);

    bool canCommit() const;
    QPlainTextEdit* textField() const { return m_text; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void committed(const QString& text);
    void cancelled();

private:
    void commit();

    QPlainTextEdit* m_text;
    QPushButton* m_cancel;
    QPushButton* m_submit;
};

} // namespace vellumark
