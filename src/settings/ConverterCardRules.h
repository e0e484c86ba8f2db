#pragma once

#include "import/UpdateStatus.h"
#include "settings/ToolCardForm.h"

#include <optional>

namespace vellumark {

// The ffmpeg card of the Tools pane. Whether a program is present is asked
// by the caller (in a refresh, never while painting) and passed in; it only
// matters in the unknown and check-failed forms.
class ConverterCardRules
{
public:
    static bool needsProgramLookup(const UpdateStatus& status);
    static ToolCardForm cardForm(const UpdateStatus& status, bool programFound,
                                 const std::optional<QString>& lastKnownVersion);
    // Downloading up to 85 %, installing from 86 % on.
    static ToolProgressForm installProgressForm(double progress);
};

} // namespace vellumark
