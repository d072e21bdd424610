#pragma once
// The command handlers that apply_share_command dispatches to, and the steps they share. Each
// runs on the writer connection inside the batch transaction and returns at its first failure,
// leaving the batch to the writer task.

#include <cstdint>
#include <optional>

#include "shares/writer/share_duplicates.hpp"
#include "shares/writer/share_writer_sql.hpp"

namespace korvane::share_writer {

[[nodiscard]] WriterResult<ApplyOutcome> admit_shares(db::Connection& connection, const AdmitShares& command,
                                                    const ApplyInputs& inputs);
[[nodiscard]] WriterResult<ApplyOutcome> apply_share_rows(db::Connection& connection, const ApplyShares& command,
                                                        shares::ShareNameFilter* name_filter);
[[nodiscard]] WriterResult<ApplyOutcome> end_share_session(db::Connection& connection, const EndSession& command);

// Deletes the session's shares and its session row, promoting the copies its owner's other
// sessions hold as duplicates. A session without a row is left untouched.
[[nodiscard]] WriterResult<void> remove_all_session_shares(db::Connection& connection, const SessionHandle& session,
                                                         CountAccumulator& accumulator);

[[nodiscard]] WriterResult<RootStatus> attach_share_root(db::Connection& connection,
                                                       std::optional<std::int64_t> session_key,
                                                       const RootEntry& entry);
[[nodiscard]] WriterResult<RootPicked> pick_root_at(db::Connection& connection, std::int64_t session_key,
                                                  std::uint64_t offset);
[[nodiscard]] WriterResult<void> attach_roots(db::Connection& connection, const AttachRoots& command);
[[nodiscard]] WriterResult<void> pick_root(db::Connection& connection, const PickRoot& command);
[[nodiscard]] WriterResult<void> remove_root(db::Connection& connection, const RemoveRoot& command);
[[nodiscard]] WriterResult<void> read_totals(db::Connection& connection, const ReadTotals& command);

}  // namespace korvane::share_writer
