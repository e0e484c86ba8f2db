#pragma once

#include "consolidation/ConsolidationProvider.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vellumark {

class ConsolidationService;

// The state and rules of the consolidation settings pane, without widgets:
// the working copies of the stored settings (each edit is stored at once),
// the API-key field with its mask, and what the model row shows. The view
// renders it and forwards input; stateChanged() asks it to render again.
class ConsolidationSettingsModel : public QObject
{
    Q_OBJECT

public:
    // The bullet that masks a stored key.
    static constexpr char16_t maskCharacter = u'\u2022';
    static constexpr int longestMask = 32;

    enum class ModelControl { picker, none, warning, freeText };

    // Reads the stored settings; the service is the shared one unless given.
    explicit ConsolidationSettingsModel(ConsolidationService* service = nullptr, QObject* parent = nullptr);

    ConsolidationService* service() const { return m_service; }

    ConsolidationProvider provider() const { return m_provider; }
    QString ollamaEndpoint() const { return m_ollamaEndpoint; }
    QString ollamaModel() const { return m_ollamaModel; }
    QString prompt() const { return m_prompt; }
    QString apiKeyField() const { return m_apiKeyField; }
    bool apiKeyMasked() const { return m_apiKeyMasked; }
    bool apiKeySaved() const { return m_apiKeySaved; }
    bool showPromptEditor() const { return m_showPromptEditor; }
    // The last save of the key failed; the typed key is still in the field.
    bool keySaveFailed() const { return m_keySaveFailed; }
    // The keychain was read since the pane appeared.
    bool keyPresenceKnown() const { return m_keyPresenceKnown; }

    // Rules of the view.
    static QString mask(qsizetype keyLength);
    bool usesSecureField() const { return m_apiKeyMasked && m_apiKeySaved; }
    QString keyVisibilityButtonKey() const;
    bool canSaveKey() const;
    bool showsPromptReset() const;
    QString promptEditButtonKey() const;
    static ModelControl modelControl(const QStringList& models, bool fetching, const std::optional<QString>& error);
    ModelControl modelControl() const;
    // The picker's entries after the first (empty model) one.
    QStringList pickerModels() const;

    // Input.
    void selectProvider(ConsolidationProvider provider);
    void editAPIKeyField(const QString& text);
    void setOllamaEndpoint(const QString& text);
    void setOllamaModel(const QString& name);
    void setPrompt(const QString& text);
    void togglePromptEditor();
    void resetPrompt();

    // Actions that wait for the keychain or the network.
    QCoro::Task<void> appear();
    QCoro::Task<void> toggleKeyVisibility();
    QCoro::Task<void> saveKey();
    QCoro::Task<void> removeKey();
    QCoro::Task<void> refreshModels();

Q_SIGNALS:
    void stateChanged();

private:
    QPointer<ConsolidationService> m_service;
    ConsolidationProvider m_provider;
    QString m_ollamaEndpoint;
    QString m_ollamaModel;
    QString m_prompt;
    QString m_apiKeyField;
    bool m_apiKeyMasked = true;
    bool m_apiKeySaved = false;
    bool m_showPromptEditor = false;
    bool m_keySaveFailed = false;
    bool m_keyPresenceKnown = false;
};

} // namespace vellumark
