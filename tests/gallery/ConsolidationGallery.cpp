// The consolidation settings pane in its main states.

#include "GalleryRegistry.h"

#include "consolidation/ConsolidationService.h"
#include "consolidation/ConsolidationSettingsModel.h"
#include "consolidation/ConsolidationSettingsView.h"
#include "library/KeychainHelper.h"
#include "platform/settings/UserDefaults.h"

using namespace vellumark;

namespace {

void setUpSettings(const QString& provider)
{
    auto defaults = UserDefaults::standard();
    defaults->setValue(QStringLiteral("consolidationProvider"), provider);
    defaults->remove(QStringLiteral("consolidationPrompt"));
    defaults->remove(QStringLiteral("consolidationOllamaEndpoint"));
    defaults->setValue(QStringLiteral("consolidationOllamaModel"), QStringLiteral("llama3:latest"));
}

void setStoredKey(bool stored)
{
    const QString account = QString::fromLatin1(KeychainHelper::claudeAPIKeyAccount);
    if (stored)
        KeychainHelper::save(QStringLiteral("sk-ant-api03-gallery-0123456789abcdefghijklmnop"), account);
    else
        KeychainHelper::remove(account);
}

QWidget* makePane(const std::function<void(ConsolidationService&)>& prepare)
{
    auto* service = new ConsolidationService(ConsolidationService::Start::idle);
    prepare(*service);
    auto* view = new ConsolidationSettingsView(service);
    service->setParent(view);
    return view;
}

bool keyChecked(QWidget* widget)
{
    return static_cast<ConsolidationSettingsView*>(widget)->model()->keyPresenceKnown();
}

const gallery::GalleryRegistrar hostedWithKey({QStringLiteral("ConsolidationSettingsView"), QStringLiteral("hosted-with-key"),
                                               [] {
                                                   setUpSettings(QStringLiteral("claude"));
                                                   setStoredKey(true);
                                                   return makePane([](ConsolidationService&) {});
                                               },
                                               keyChecked, ConsolidationSettingsView::paneWidth});

const gallery::GalleryRegistrar hostedWithoutKey({QStringLiteral("ConsolidationSettingsView"),
                                                  QStringLiteral("hosted-without-key"),
                                                  [] {
                                                      setUpSettings(QStringLiteral("claude"));
                                                      setStoredKey(false);
                                                      return makePane([](ConsolidationService&) {});
                                                  },
                                                  keyChecked, ConsolidationSettingsView::paneWidth});

const gallery::GalleryRegistrar localWithModels({QStringLiteral("ConsolidationSettingsView"), QStringLiteral("local-with-models"),
                                                 [] {
                                                     setUpSettings(QStringLiteral("ollama"));
                                                     return makePane([](ConsolidationService& service) {
                                                         service.setAvailableOllamaModels(
                                                             {QStringLiteral("llama3:latest"), QStringLiteral("mistral:7b"),
                                                              QStringLiteral("qwen2.5:14b")});
                                                     });
                                                 },
                                                 keyChecked, ConsolidationSettingsView::paneWidth});

const gallery::GalleryRegistrar localUnreachable({QStringLiteral("ConsolidationSettingsView"), QStringLiteral("local-unreachable"),
                                                  [] {
                                                      setUpSettings(QStringLiteral("ollama"));
                                                      return makePane([](ConsolidationService& service) {
                                                          service.setOllamaFetchError(QStringLiteral(
                                                              "Could not reach Ollama at http://localhost:11434. Is it running?"));
                                                      });
                                                  },
                                                  keyChecked, ConsolidationSettingsView::paneWidth});

const gallery::GalleryRegistrar promptEditor({QStringLiteral("ConsolidationSettingsView"), QStringLiteral("prompt-editor"),
                                              [] {
                                                  setUpSettings(QStringLiteral("ollama"));
                                                  UserDefaults::standard()->setValue(QStringLiteral("consolidationPrompt"),
                                                                                     QStringLiteral("Write short notes in German."));
                                                  auto* view = static_cast<ConsolidationSettingsView*>(
                                                      makePane([](ConsolidationService&) {}));
                                                  view->model()->togglePromptEditor();
                                                  return static_cast<QWidget*>(view);
                                              },
                                              keyChecked, ConsolidationSettingsView::paneWidth});

} // namespace
