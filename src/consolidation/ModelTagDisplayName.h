#pragma once

#include "consolidation/ClaudeModel.h"

#include <QList>
#include <QString>

namespace vellumark {

// The display text of a consolidation model tag ("claude/claude-sonnet-4-5",
// "ollama/llama3:latest"): "Claude · Claude Sonnet 4.5 (Recommended)",
// "Ollama · llama3:latest". A tag that is not provider/model comes back as it is.
QString modelTagDisplayName(const QString& tag);

// The display name of a known hosted model identifier, empty for others.
QString knownClaudeModelName(const QString& modelIdentifier);

// The hosted models known without asking the API, in the order the model
// menus offer them while no listing has come in.
const QList<ClaudeModel>& builtInClaudeModels();

} // namespace vellumark
