#pragma once

namespace vellumark {

// The mark of one stage row of the pipeline panel.
enum class PipelineStageState { pending, active, done, failed };

} // namespace vellumark
