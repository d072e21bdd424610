// Removing all of a session's shares (a RemoveAllShares item, and the end of a session), with
// the promotion of the copies the owner's other sessions hold.
#include "shares/repository/share_rows.hpp"
#include "shares/repository/share_schema.hpp"
#include "shares/writer/share_apply_handlers.hpp"

namespace korvane::share_writer {
namespace {

constexpr std::string_view kPeekOwnDuplicatesSql =
    "SELECT duplicate_files, duplicate_bytes FROM share_counts WHERE session_instance=?1 AND session_generation=?2";
constexpr std::string_view kRemoveSessionKeySql = "DELETE FROM share_sessions WHERE session_key=?1";
constexpr std::string_view kTakeShareCountSql =
    "DELETE FROM share_counts WHERE session_instance=?1 AND session_generation=?2 RETURNING files, "
    "MAX(files-duplicate_files, 0)";

}  // namespace

WriterResult<void> remove_all_session_shares(db::Connection& connection, const SessionHandle& session,
                                             CountAccumulator& accumulator) {
  auto session_key = select_share_session_key(connection, session);
  if (!session_key) return std::unexpected(session_key.error());
  if (!*session_key) return {};
  EncodedSessionHandle encoded(session);
  auto own = query_optional_row(connection, kPeekOwnDuplicatesSql,
                                {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}}, shares::read_share_integer_pair,
                                "peek-own-duplicates");
  if (!own) return std::unexpected(own.error());
  if (*own) {
    auto adjusted = adjust_duplicate_count(connection, session, -(*own)->first, -(*own)->second, accumulator);
    if (!adjusted) return adjusted;
  }
  auto owner = read_session_owner(connection, **session_key);
  if (!owner) return std::unexpected(owner.error());
  auto siblings = owner_has_other_sessions(connection, *owner, **session_key);
  if (!siblings) return std::unexpected(siblings.error());
  if (*siblings) {
    auto promoted = promote_all_duplicates(connection, **session_key, *owner);
    if (!promoted) return std::unexpected(promoted.error());
    auto released = release_promoted_duplicates(connection, *promoted, accumulator);
    if (!released) return released;
  }
  if (auto unindexed = unindex_session_names(connection, **session_key); !unindexed) return unindexed;
  auto removed = db::execute_statement(connection, shares::share_schema_statements()->delete_session_shares(),
                                       {**session_key});
  if (!removed) return std::unexpected(writer_step_error(removed.error(), "remove-all"));
  auto dropped = db::execute_statement(connection, kRemoveSessionKeySql, {**session_key});
  if (!dropped) return std::unexpected(writer_step_error(dropped.error(), "remove-session-key"));
  return {};
}

WriterResult<ApplyOutcome> end_share_session(db::Connection& connection, const EndSession& command) {
  auto session_key = select_share_session_key(connection, command.session);
  if (!session_key) return std::unexpected(session_key.error());
  CountAccumulator accumulator;
  if (auto removed = remove_all_session_shares(connection, command.session, accumulator); !removed) {
    return std::unexpected(removed.error());
  }
  EncodedSessionHandle encoded(command.session);
  auto taken = query_optional_row(connection, kTakeShareCountSql,
                                  {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}}, shares::read_share_integer_pair,
                                  "take-share-count");
  if (!taken) return std::unexpected(taken.error());
  auto [files, visible] = taken->value_or(shares::ShareIntegerPair{0, 0});
  ApplyOutcome outcome;
  outcome.session = command.session;
  if (*taken || *session_key) outcome.owner_key = command.owner_key;
  if (__builtin_sub_overflow(accumulator.visible_delta, visible, &outcome.visible_delta)) {
    return std::unexpected(writer_value_error("sum-count-delta"));
  }
  outcome.files_delta = -files;
  accumulator.entries.push_back(CountEntry{command.session, std::nullopt});
  outcome.count_entries = std::move(accumulator.entries);
  return outcome;
}

}  // namespace korvane::share_writer
