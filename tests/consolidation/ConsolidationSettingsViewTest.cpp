#include "consolidation/ConsolidationService.h"
#include "consolidation/ConsolidationSettingsModel.h"
#include "consolidation/ConsolidationSettingsView.h"
#include "library/KeychainHelper.h"
#include "library/SettingsAccessors.h"
#include "platform/keychain/SecretStore.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/CardButton.h"

#include "ConsolidationTestSupport.h"
#include "TestPrinters.h"
#include "Widgets.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <memory>

using namespace vellumark;
using namespace vellumark::test;

namespace {

const QString account = QString::fromLatin1(KeychainHelper::claudeAPIKeyAccount);
const QChar bullet(0x2022);

class ConsolidationSettingsViewTest : public ConsolidationTest
{
protected:
    void SetUp() override
    {
        ConsolidationTest::SetUp();
        if (!hasSecretService())
            GTEST_SKIP() << "no session bus: run the tests through scripts/run-tests.sh";
        m_storedKey = true; // the tear-down removes whatever the pane stored
        KeychainHelper::remove(account);
        KeychainHelper::removeLegacy(account);
    }

    // A pane shown offscreen, once its key check landed.
    std::unique_ptr<ConsolidationSettingsView> showPane()
    {
        auto view = std::make_unique<ConsolidationSettingsView>(&service);
        view->show();
        waitForKeyCheck(*view);
        return view;
    }
    static void waitForKeyCheck(ConsolidationSettingsView& view)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.model()->keyPresenceKnown(); }, 30000));
    }
    template<typename T>
    static T* child(QWidget& view, const char* name)
    {
        return test::requireChild<T>(view, QString::fromLatin1(name));
    }
    // Keychain actions land on the event loop: waits for the state the click ends in.
    static void clickAndWaitUntil(QAbstractButton* button, const std::function<bool()>& ended)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor(ended, 30000)) << button->objectName().toStdString() << ": the action never ended";
    }

    ConsolidationService service{ConsolidationService::Start::idle};
};

} // namespace

TEST_F(ConsolidationSettingsViewTest, AStoredKeyIsMaskedByItsLengthUpTo32AndBy32AfterShowAndHide)
{
    struct Case
    {
        qsizetype keyLength;
        qsizetype maskLength;
    } cases[] = {{40, 32}, {10, 10}, {32, 32}};
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.keyLength);
        const QString key = QStringLiteral("k").repeated(entry.keyLength);
        ASSERT_TRUE(KeychainHelper::save(key, account));
        auto view = showPane();
        auto* field = child<QLineEdit>(*view, "apiKeyField");
        EXPECT_EQ(field->text(), QString(entry.maskLength, bullet));
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(child<QWidget>(*view, "keySavedBadge")->isVisible());
        EXPECT_FALSE(child<QPushButton>(*view, "saveKeyButton")->isEnabled());

        auto* visibility = child<QPushButton>(*view, "keyVisibilityButton");
        clickAndWaitUntil(visibility, [&] { return field->text() == key; });
        EXPECT_EQ(field->text(), key);
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(visibility->text(), QStringLiteral("Hide"));
        clickAndWaitUntil(visibility, [&] { return field->text() != key; });
        EXPECT_EQ(field->text(), QString(32, bullet));
        EXPECT_EQ(visibility->text(), QStringLiteral("Show"));
    }
}

TEST_F(ConsolidationSettingsViewTest, ATypedKeyIsStoredTrimmedAndThenMasked)
{
    auto view = showPane();
    auto* field = child<QLineEdit>(*view, "apiKeyField");
    auto* save = child<QPushButton>(*view, "saveKeyButton");
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    field->clear();
    QTest::keyClicks(field, QStringLiteral("  sk-ant-typed-key  "));
    ASSERT_TRUE(save->isEnabled());
    clickAndWaitUntil(save, [&] { return view->model()->apiKeySaved(); });

    EXPECT_EQ(KeychainHelper::read(account), QStringLiteral("sk-ant-typed-key"));
    EXPECT_EQ(field->text(), QString(16, bullet));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(child<QWidget>(*view, "keySavedBadge")->isVisible());
    EXPECT_FALSE(save->isEnabled()); // the field holds a mask now
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.hasClaudeAPIKey(); }, 30000));
}

TEST_F(ConsolidationSettingsViewTest, AFailedSaveIsShownAndKeepsTheTypedKey)
{
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("sk-old"), account));
    auto view = showPane();
    QString unsavable = QStringLiteral("sk-new");
    unsavable.append(QChar(0xD800)); // cannot be stored as UTF-8
    // Reveal first, so that the field holds a key rather than a mask.
    clickAndWaitUntil(child<QPushButton>(*view, "keyVisibilityButton"),
                      [&] { return child<QLineEdit>(*view, "apiKeyField")->text() == QStringLiteral("sk-old"); });
    view->model()->editAPIKeyField(unsavable);
    clickAndWaitUntil(child<QPushButton>(*view, "saveKeyButton"), [&] { return view->model()->keySaveFailed(); });

    EXPECT_TRUE(child<QLabel>(*view, "keySaveFailedLabel")->isVisible());
    EXPECT_EQ(child<QLineEdit>(*view, "apiKeyField")->text(), unsavable);
    EXPECT_TRUE(view->model()->apiKeySaved()); // the old key is still stored
    EXPECT_EQ(KeychainHelper::read(account), QStringLiteral("sk-old"));

    view->model()->editAPIKeyField(QStringLiteral("sk-good"));
    clickAndWaitUntil(child<QPushButton>(*view, "saveKeyButton"), [&] { return !view->model()->keySaveFailed(); });
    EXPECT_FALSE(child<QLabel>(*view, "keySaveFailedLabel")->isVisible());
}

TEST_F(ConsolidationSettingsViewTest, ALegacyKeyIsMovedOnAppearanceAndRemovalClearsEverything)
{
    ASSERT_TRUE(SecretStore::write(KeychainHelper::legacyService(), account, "sk-legacy-key"));
    auto view = showPane();
    EXPECT_TRUE(child<QWidget>(*view, "keySavedBadge")->isVisible());
    EXPECT_EQ(child<QLineEdit>(*view, "apiKeyField")->text(), QString(13, bullet));
    EXPECT_EQ(KeychainHelper::read(account), QStringLiteral("sk-legacy-key"));
    EXPECT_EQ(KeychainHelper::readLegacy(account), std::nullopt);

    auto* remove = child<QPushButton>(*view, "removeKeyButton");
    ASSERT_TRUE(remove->isVisible());
    clickAndWaitUntil(remove, [&] { return !view->model()->apiKeySaved(); });
    EXPECT_EQ(child<QLineEdit>(*view, "apiKeyField")->text(), QString());
    EXPECT_EQ(child<QLineEdit>(*view, "apiKeyField")->echoMode(), QLineEdit::Normal);
    EXPECT_FALSE(child<QWidget>(*view, "keySavedBadge")->isVisible());
    EXPECT_FALSE(remove->isVisible());
    EXPECT_EQ(KeychainHelper::read(account), std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service.hasClaudeAPIKey(); }, 30000));

    // With no key stored, show empties what was typed.
    QTest::keyClicks(child<QLineEdit>(*view, "apiKeyField"), QStringLiteral("half typed"));
    clickAndWaitUntil(child<QPushButton>(*view, "keyVisibilityButton"),
                      [&] { return child<QLineEdit>(*view, "apiKeyField")->text().isEmpty(); });
    EXPECT_EQ(child<QLineEdit>(*view, "apiKeyField")->text(), QString());
}

TEST(ConsolidationSettingsModelTest, TheModelControlFollowsTheListingState)
{
    using Control = ConsolidationSettingsModel::ModelControl;
    const QStringList some{QStringLiteral("llama3")};
    const std::optional<QString> error = QStringLiteral("Could not reach Ollama");
    struct Case
    {
        QStringList models;
        bool fetching;
        std::optional<QString> error;
        Control control;
    } cases[] = {
        {some, false, std::nullopt, Control::picker}, {some, true, error, Control::picker},
        {{}, true, error, Control::none},             {{}, true, std::nullopt, Control::none},
        {{}, false, error, Control::warning},         {{}, false, std::nullopt, Control::freeText},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(ConsolidationSettingsModel::modelControl(entry.models, entry.fetching, entry.error), entry.control);
}

TEST_F(ConsolidationSettingsViewTest, OllamaFieldsStoreEveryChangeAndThePickersFirstEntryIsTheEmptyModel)
{
    setSetting(QStringLiteral("consolidationProvider"), QStringLiteral("ollama"));
    service.setAvailableOllamaModels({QStringLiteral("llama3:latest"), QStringLiteral("mistral:7b")});
    setSetting(QStringLiteral("consolidationOllamaModel"), QStringLiteral("mistral:7b"));
    auto view = showPane();
    auto* picker = child<QComboBox>(*view, "modelPicker");
    ASSERT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentText(), QStringLiteral("mistral:7b"));
    picker->activated(0);
    EXPECT_EQ(setting(QStringLiteral("consolidationOllamaModel")), QString());
    EXPECT_TRUE(UserDefaults::standard()->contains(QStringLiteral("consolidationOllamaModel")));

    auto* endpoint = child<QLineEdit>(*view, "ollamaEndpointField");
    endpoint->selectAll();
    QTest::keyClick(endpoint, Qt::Key_Delete);
    EXPECT_EQ(setting(QStringLiteral("consolidationOllamaEndpoint")), QString());
    EXPECT_EQ(SettingsAccessors::consolidationOllamaEndpoint(), SettingsAccessors::defaultConsolidationOllamaEndpoint());
    QTest::keyClicks(endpoint, QStringLiteral(" http://gpu:11434 "));
    EXPECT_EQ(setting(QStringLiteral("consolidationOllamaEndpoint")), QStringLiteral(" http://gpu:11434 "));

    // An empty list with an error shows the warning; without one, the free-text field.
    service.setAvailableOllamaModels({});
    service.setOllamaFetchError(QStringLiteral("Ollama is running but has no models installed."));
    EXPECT_TRUE(child<QWidget>(*view, "modelWarning")->isVisible());
    EXPECT_FALSE(picker->isVisible());
    service.setOllamaFetchError(std::nullopt);
    auto* modelField = child<QLineEdit>(*view, "modelField");
    EXPECT_TRUE(modelField->isVisible());
    QTest::keyClicks(modelField, QStringLiteral("phi3"));
    EXPECT_EQ(setting(QStringLiteral("consolidationOllamaModel")), QStringLiteral("phi3"));
}

TEST_F(ConsolidationSettingsViewTest, ResetRemovesThePromptWithTheEditorClosedAndStoresTheDefaultWithItOpen)
{
    const QString defaultPrompt = SettingsAccessors::defaultConsolidationPrompt();
    for (const bool editorOpen : {false, true}) {
        SCOPED_TRACE(editorOpen);
        setSetting(QStringLiteral("consolidationPrompt"), QStringLiteral("Short notes."));
        auto view = showPane();
        auto* reset = child<QPushButton>(*view, "promptResetButton");
        ASSERT_TRUE(reset->isVisible());
        if (editorOpen)
            QTest::mouseClick(child<QPushButton>(*view, "promptEditButton"), Qt::LeftButton);
        EXPECT_EQ(child<QPlainTextEdit>(*view, "promptEditor")->isVisible(), editorOpen);
        QTest::mouseClick(reset, Qt::LeftButton);
        EXPECT_FALSE(reset->isVisible());
        EXPECT_EQ(view->model()->prompt(), defaultPrompt);
        EXPECT_EQ(UserDefaults::standard()->contains(QStringLiteral("consolidationPrompt")), editorOpen);
        if (editorOpen) {
            EXPECT_EQ(setting(QStringLiteral("consolidationPrompt")), defaultPrompt);
            // Editing stores every change.
            auto* editor = child<QPlainTextEdit>(*view, "promptEditor");
            editor->moveCursor(QTextCursor::End);
            QTest::keyClicks(editor, QStringLiteral("!"));
            EXPECT_TRUE(setting(QStringLiteral("consolidationPrompt")).endsWith(QLatin1Char('!')));
        }
    }
}

TEST_F(ConsolidationSettingsViewTest, ChoosingTheOtherProviderCardSendsTheNextConsolidationThere)
{
    storeAPIKey(QStringLiteral("sk-ant-e2e"));
    HttpResponse claude;
    claude.transfer = HttpResponse::Transfer::Chunked;
    claude.pieces = {claudeEventStream({QStringLiteral("## From Claude\n"), QStringLiteral("- hosted")})};
    server.route("POST", "/v1/messages", claude);
    HttpResponse ollama;
    ollama.transfer = HttpResponse::Transfer::Chunked;
    ollama.pieces = {ollamaChatLines({QStringLiteral("## From Ollama\n"), QStringLiteral("- local"), QString()})};
    server.route("POST", "/api/chat", ollama);
    setSetting(QStringLiteral("consolidationOllamaModel"), QStringLiteral("llama3:latest"));

    auto view = showPane();
    const QStringList transcript{QStringLiteral("First segment."), QStringLiteral("Second segment."),
                                 QStringLiteral("Third segment.")};
    QTest::mouseClick(child<ui::CardButton>(*view, "providerCardOllama"), Qt::LeftButton);
    EXPECT_EQ(setting(QStringLiteral("consolidationProvider")), QStringLiteral("ollama"));
    EXPECT_TRUE(child<QWidget>(*view, "ollamaSection")->isVisible());
    Run run = consolidate(service, transcript);
    ASSERT_TRUE(run.notes) << run.error->description().toStdString();
    EXPECT_EQ(*run.notes, QStringLiteral("## From Ollama\n- local"));
    EXPECT_EQ(run.statusLines.size(), 3);
    EXPECT_EQ(run.progress.last(), 1.0);

    QTest::mouseClick(child<ui::CardButton>(*view, "providerCardClaude"), Qt::LeftButton);
    EXPECT_TRUE(child<QWidget>(*view, "claudeSection")->isVisible());
    run = consolidate(service, transcript);
    ASSERT_TRUE(run.notes) << run.error->description().toStdString();
    EXPECT_EQ(*run.notes, QStringLiteral("## From Claude\n- hosted"));
    EXPECT_EQ(server.requestCount("/api/chat"), 1);
    EXPECT_EQ(server.requestCount("/v1/messages"), 1);
}
