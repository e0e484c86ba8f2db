/*
 * Backs the consolidation settings screen: it holds the chosen provider, Ollama endpoint and
 * model, the prompt and the API key field, writes each change to user defaults, and reports every
 * change through the single stateChanged signal. The key itself is kept only in the keychain, and
 * the field usually shows a run of mask characters instead of it. The key actions are coroutines
 * that check a QPointer after each await, so a model destroyed while waiting does nothing further.
 * After a key is saved or removed, the service is asked to recheck whether a key exists.
 */
#include "consolidation/ConsolidationSettingsModel.h"

#include "consolidation/ConsolidationService.h"
#include "library/KeychainHelper.h"
#include "library/SettingsAccessors.h"
#include "platform/settings/UserDefaults.h"

namespace vellumark {

namespace {

QString account()
{
    return QString::fromLatin1(KeychainHelper::claudeAPIKeyAccount);
}

void store(const QString& key, const QString& value)
{
    UserDefaults::standard()->setValue(key, value);
}

} // namespace

// With no service given, the shared instance is used. The Ollama model is read straight from
// defaults under the same key that setOllamaModel writes.
ConsolidationSettingsModel::ConsolidationSettingsModel(ConsolidationService* service, QObject* parent)
    : QObject(parent)
    , m_service(service ? service : &ConsolidationService::shared())
    , m_provider(SettingsAccessors::consolidationProvider())
    , m_ollamaEndpoint(SettingsAccessors::consolidationOllamaEndpoint())
    , m_ollamaModel(UserDefaults::standard()->value(QStringLiteral("consolidationOllamaModel")).toString())
    , m_prompt(SettingsAccessors::consolidationPrompt())
{
}

QString ConsolidationSettingsModel::mask(qsizetype keyLength)
{
    // The mask is never longer than longestMask, so it reflects the key's length only up to that
    // cap.
    return QString(qMin<qsizetype>(keyLength, longestMask), QChar(maskCharacter));
}

QString ConsolidationSettingsModel::keyVisibilityButtonKey() const
{
    return m_apiKeyMasked ? QStringLiteral("common.show") : QStringLiteral("common.hide");
}

bool ConsolidationSettingsModel::canSaveKey() const
{
    // A field that begins with the mask character still shows the mask, not a typed key, so it
    // cannot be saved; a field of only spaces cannot be saved either.
    return !m_apiKeyField.trimmed().isEmpty() && !m_apiKeyField.startsWith(QChar(maskCharacter));
}

bool ConsolidationSettingsModel::showsPromptReset() const
{
    return m_prompt != SettingsAccessors::defaultConsolidationPrompt();
}

QString ConsolidationSettingsModel::promptEditButtonKey() const
{
    return m_showPromptEditor ? QStringLiteral("common.done") : QStringLiteral("common.edit");
}

ConsolidationSettingsModel::ModelControl ConsolidationSettingsModel::modelControl(const QStringList& models, bool fetching,
                                                                                  const std::optional<QString>& error)
{
    // The checks run in this order: a non-empty list wins even while a fetch runs or after an
    // error. For example, an empty list with no fetch running and an error set gives warning.
    if (!models.isEmpty())
        return ModelControl::picker;
    if (fetching)
        return ModelControl::none;
    return error ? ModelControl::warning : ModelControl::freeText;
}

ConsolidationSettingsModel::ModelControl ConsolidationSettingsModel::modelControl() const
{
    // Without a service there is no model list, so the user types the name.
    if (!m_service)
        return ModelControl::freeText;
    return modelControl(m_service->availableOllamaModels(), m_service->isFetchingOllamaModels(),
                        m_service->ollamaFetchError());
}

QStringList ConsolidationSettingsModel::pickerModels() const
{
    return m_service ? m_service->availableOllamaModels() : QStringList();
}

void ConsolidationSettingsModel::selectProvider(ConsolidationProvider provider)
{
    m_provider = provider;
    store(QStringLiteral("consolidationProvider"), ConsolidationText::rawValue(provider));
    Q_EMIT stateChanged();
}

void ConsolidationSettingsModel::editAPIKeyField(const QString& text)
{
    // Equal text returns early, so no extra stateChanged is sent.
    if (m_apiKeyField == text)
        return;
    m_apiKeyField = text;
    Q_EMIT stateChanged();
}

void ConsolidationSettingsModel::setOllamaEndpoint(const QString& text)
{
    m_ollamaEndpoint = text;
    store(QStringLiteral("consolidationOllamaEndpoint"), text);
    Q_EMIT stateChanged();
}

void ConsolidationSettingsModel::setOllamaModel(const QString& name)
{
    m_ollamaModel = name;
    store(QStringLiteral("consolidationOllamaModel"), name);
    Q_EMIT stateChanged();
}

void ConsolidationSettingsModel::setPrompt(const QString& text)
{
    if (m_prompt == text)
        return;
    m_prompt = text;
    // Only the editor changes the prompt; its change handler stores the text.
    if (m_showPromptEditor)
        store(QStringLiteral("consolidationPrompt"), text);
    Q_EMIT stateChanged();
}

void ConsolidationSettingsModel::togglePromptEditor()
{
    m_showPromptEditor = !m_showPromptEditor;
    Q_EMIT stateChanged();
}

void ConsolidationSettingsModel::resetPrompt()
{
    // With the stored value removed, the settings fall back to the default prompt.
    UserDefaults::standard()->remove(QStringLiteral("consolidationPrompt"));
    const QString defaultPrompt = SettingsAccessors::defaultConsolidationPrompt();
    // An open editor sees its text change and stores it, as any edit.
    if (m_prompt != defaultPrompt && m_showPromptEditor)
        store(QStringLiteral("consolidationPrompt"), defaultPrompt);
    m_prompt = defaultPrompt;
    Q_EMIT stateChanged();
}

QCoro::Task<void> ConsolidationSettingsModel::appear()
{
    // The model may be destroyed during the keychain read, so every field access after the await
    // depends on this pointer.
    QPointer<ConsolidationSettingsModel> self(this);
    const std::optional<QString> key = co_await KeychainHelper::readMovingLegacyAsync(account());
    if (!self)
        co_return;
    const QString text = key.value_or(QString());
    m_apiKeySaved = !text.isEmpty();
    // When a key exists, the field shows a mask sized to it and never the key itself; when none
    // exists, the field is empty.
    m_apiKeyField = text.isEmpty() ? QString() : mask(text.size());
    m_keyPresenceKnown = true;
    Q_EMIT stateChanged();
}

QCoro::Task<void> ConsolidationSettingsModel::toggleKeyVisibility()
{
    if (!m_apiKeyMasked) {
        // Hiding the key always fills the field with the longest mask, whatever the key's length.
        m_apiKeyField = mask(longestMask);
        m_apiKeyMasked = true;
        Q_EMIT stateChanged();
        co_return;
    }
    // The field is marked visible before the read finishes; if no key is found, the field becomes
    // empty.
    m_apiKeyMasked = false;
    Q_EMIT stateChanged();
    QPointer<ConsolidationSettingsModel> self(this);
    const std::optional<QString> key = co_await KeychainHelper::readMovingLegacyAsync(account());
    if (!self)
        co_return;
    m_apiKeyField = key.value_or(QString());
    Q_EMIT stateChanged();
}

QCoro::Task<void> ConsolidationSettingsModel::saveKey()
{
    const QString key = m_apiKeyField.trimmed();
    if (key.isEmpty() || !canSaveKey())
        co_return;
    QPointer<ConsolidationSettingsModel> self(this);
    const bool saved = co_await KeychainHelper::saveAsync(key, account());
    if (!self)
        co_return;
    // A failed save is shown: the typed key stays and the badge keeps its state.
    m_keySaveFailed = !saved;
    if (saved) {
        m_apiKeySaved = true;
        m_apiKeyMasked = true;
        m_apiKeyField = mask(key.size());
    }
    Q_EMIT stateChanged();
    if (saved && m_service)
        co_await m_service->refreshHasClaudeAPIKey();
}

QCoro::Task<void> ConsolidationSettingsModel::removeKey()
{
    QPointer<ConsolidationSettingsModel> self(this);
    // Both the current and the legacy entries are removed; the fields are cleared afterwards
    // whatever those calls return.
    co_await KeychainHelper::removeAsync(account());
    co_await KeychainHelper::removeLegacyAsync(account());
    if (!self)
        co_return;
    m_apiKeySaved = false;
    m_apiKeyField.clear();
    m_apiKeyMasked = true;
    m_keySaveFailed = false;
    Q_EMIT stateChanged();
    if (m_service)
        co_await m_service->refreshHasClaudeAPIKey();
}

QCoro::Task<void> ConsolidationSettingsModel::refreshModels()
{
    // The resulting list, fetch state and error reach the screen through the service's fields,
    // which modelControl and pickerModels read.
    if (m_service)
        co_await m_service->fetchOllamaModels();
}

} // namespace vellumark
