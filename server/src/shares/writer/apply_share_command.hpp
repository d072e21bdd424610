#pragma once
// The share writer's apply step: one command of a batch, on the writer connection inside the
// batch transaction. It runs the command's SQL, stores the answer of commands with a reply slot
// and returns what the writer task needs once the batch commits. It records nothing in the
// health cell and rolls nothing back: on failure the rest of the command is left undone and the
// writer task decides about the batch.

#include "shares/writer/share_writer_sql.hpp"

namespace korvane::share_writer {

[[nodiscard]] WriterResult<ApplyOutcome> apply_share_command(db::Connection& connection,
                                                           const ShareWriterCommand& command,
                                                           const ApplyInputs& inputs);

}  // namespace korvane::share_writer
