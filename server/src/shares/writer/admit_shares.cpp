// The admission of a spooled chunk: which adds the share caps accept, the refused ones flagged
// for the row writer, and the session's files and bytes moved by the chunk's net change at once.
#include <unordered_map>

#include "shares/repository/share_rows.hpp"
#include "shares/writer/share_apply_handlers.hpp"
#include "shares/writer/share_duplicates.hpp"

namespace korvane::share_writer {
namespace {

using shares::saturating_add;
using shares::saturating_mul;
using shares::saturating_offset;
using shares::saturating_sub;

constexpr std::string_view kUserVisibleCountSql =
    "SELECT COALESCE((SELECT duplicate_files FROM share_counts WHERE session_instance=?1 AND session_generation=?2), "
    "0), COALESCE((SELECT SUM(MAX(c.files-c.duplicate_files, 0)) FROM share_sessions AS ss JOIN share_counts AS c ON "
    "c.session_instance=ss.session_instance AND c.session_generation=ss.session_generation WHERE ss.owner_key=?3 AND "
    "NOT (ss.session_instance=?1 AND ss.session_generation=?2)), 0)";
constexpr std::string_view kCountRemoveAllSql =
    "SELECT COALESCE(SUM(counted), 0), COALESCE(SUM(CASE WHEN counted=1 THEN size ELSE 0 END), 0) FROM shares WHERE "
    "session_key=?1";
constexpr std::string_view kCountRemoveAllVisibleSql =
    "SELECT COUNT(*) FROM shares AS s WHERE s.session_key=?1 AND s.counted=1 AND s.duplicate=0 AND NOT EXISTS(SELECT "
    "1 FROM share_sessions AS oss JOIN shares AS o ON o.session_key=oss.session_key WHERE oss.owner_key=?2 AND "
    "oss.session_key<>?1 AND o.filename_hash=s.filename_hash AND o.filename=s.filename AND o.duplicate=1 AND "
    "o.counted=1)";
constexpr std::string_view kSiblingDuplicateSql =
    "SELECT EXISTS(SELECT 1 FROM share_sessions AS ss JOIN shares AS s ON s.session_key=ss.session_key WHERE "
    "ss.owner_key=?1 AND ss.session_key<>?2 AND s.filename_hash=?3 AND s.filename=?4 AND s.duplicate=1 AND "
    "s.counted=1)";
constexpr std::string_view kSiblingLimitSql =
    "SELECT EXISTS(SELECT 1 FROM share_sessions AS ss JOIN shares AS s ON s.session_key=ss.session_key WHERE "
    "ss.owner_key=?1 AND ss.session_key<>?2 AND s.filename_hash=?3 AND s.filename=?4 AND s.duplicate=0 AND "
    "s.counted=1)";
// The count update and the visible count after and before it, read right after; a new row is
// inserted with the deltas as its counts (visible after: the files delta, before: 0).
constexpr std::string_view kAddShareCountSql =
    "UPDATE share_counts SET files=files+?3, bytes=bytes+?4, updated_at_ms=?5 WHERE session_instance=?1 AND "
    "session_generation=?2";
constexpr std::string_view kReadShareCountSql =
    "SELECT MAX(files-duplicate_files, 0), MAX(files-?3-duplicate_files, 0) FROM share_counts WHERE "
    "session_instance=?1 AND session_generation=?2";
constexpr std::string_view kInsertShareCountSql =
    "INSERT INTO share_counts (session_instance, session_generation, files, bytes, updated_at_ms) VALUES (?1, ?2, ?3, "
    "?4, ?5)";

enum class AdmitShareState : std::uint8_t { Primary, Duplicate, Absent };

struct AdmitNameState {
  bool counted = false;
  std::int64_t size = 0;
  AdmitShareState state = AdmitShareState::Absent;
};

[[nodiscard]] WriterResult<bool> probe_admit_sibling(db::Connection& connection, std::string_view sql,
                                                   std::string_view owner_key, std::int64_t session_key,
                                                   std::string_view name, std::string_view stage) {
  auto exists = db::query_single_row(connection, sql,
                                     {owner_blob(owner_key), session_key, shares::share_filename_hash(name), name},
                                     db::read_boolean_column);
  if (!exists) return std::unexpected(writer_step_error(exists.error(), stage));
  return *exists;
}

}  // namespace

WriterResult<ApplyOutcome> admit_shares(db::Connection& connection, const AdmitShares& command,
                                        const ApplyInputs& inputs) {
  static const SessionFileCounts no_counts;
  static const SessionFileDeltas no_deltas;
  const auto& committed = inputs.committed_counts ? *inputs.committed_counts : no_counts;
  const auto& pending = inputs.pending_deltas ? *inputs.pending_deltas : no_deltas;
  const auto& items = command.chunk->items();
  const auto& owner = command.owner_key;

  auto pending_found = pending.find(command.session);
  auto session_files = merge_pending_session_count(committed, command.session,
                                                    pending_found == pending.end() ? 0 : pending_found->second);
  if (!session_files) return std::unexpected(session_files.error());
  std::uint64_t server_before = saturating_offset(inputs.committed_total, inputs.pending_total);

  auto session_key = select_share_session_key(connection, command.session);
  if (!session_key) return std::unexpected(session_key.error());
  bool siblings = false;
  std::uint64_t user_before = 0;
  const auto& per_user_cap = inputs.limits.per_user_cap;
  EncodedSessionHandle encoded(command.session);
  if (per_user_cap) {
    if (!*session_key) {
      auto inserted = insert_share_session(connection, command.session, owner);
      if (!inserted) return std::unexpected(inserted.error());
      *session_key = *inserted;
    }
    auto others = owner_has_other_sessions(connection, owner, **session_key);
    if (!others) return std::unexpected(others.error());
    siblings = *others;
    auto visible = db::query_single_row(
        connection, kUserVisibleCountSql,
        {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}, owner_blob(owner)}, shares::read_share_integer_pair);
    if (!visible) return std::unexpected(writer_step_error(visible.error(), "user-visible-count"));
    std::int64_t others_minus_own = saturating_sub(visible->second, visible->first);
    user_before = saturating_offset(*session_files, others_minus_own);
  }

  ApplyOutcome outcome;
  outcome.session = command.session;
  std::unordered_map<std::string_view, AdmitNameState> names;
  bool removed_all = false;
  shares::ShareIntegerPair removed_totals{0, 0};
  std::int64_t removed_visible = 0;
  std::int64_t files_delta = 0;
  std::int64_t bytes_delta = 0;
  std::int64_t user_delta = 0;

  auto look_up = [&](std::string_view name) -> WriterResult<AdmitNameState> {
    if (auto found = names.find(name); found != names.end()) return found->second;
    if (removed_all || !*session_key) return AdmitNameState{};
    auto stored = find_stored_share(connection, **session_key, name, "probe-spool-share");
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return AdmitNameState{};
    return AdmitNameState{(*stored)->counted, (*stored)->size,
                          (*stored)->duplicate ? AdmitShareState::Duplicate : AdmitShareState::Primary};
  };

  for (std::size_t index = 0; index < items.size(); ++index) {
    const auto& item = items[index];
    if (std::holds_alternative<RemoveAllShares>(item)) {
      if (!removed_all && *session_key) {
        auto totals = db::query_single_row(connection, kCountRemoveAllSql, {**session_key}, shares::read_share_integer_pair);
        if (!totals) return std::unexpected(writer_step_error(totals.error(), "count-remove-all"));
        removed_totals = *totals;
        removed_visible = totals->first;
        if (siblings) {
          auto visible = db::query_single_row(connection, kCountRemoveAllVisibleSql, {**session_key, owner_blob(owner)},
                                              db::read_integer_column);
          if (!visible) return std::unexpected(writer_step_error(visible.error(), "count-remove-all-visible"));
          removed_visible = *visible;
        }
      }
      names.clear();
      removed_all = true;
      files_delta = saturating_mul(-1, removed_totals.first);
      bytes_delta = saturating_mul(-1, removed_totals.second);
      user_delta = saturating_mul(-1, removed_visible);
      continue;
    }
    if (const auto* remove = std::get_if<RemoveShare>(&item)) {
      auto share = look_up(remove->name);
      if (!share) return std::unexpected(share.error());
      if (share->state != AdmitShareState::Absent) {
        std::int64_t counted = share->counted ? 1 : 0;
        files_delta = saturating_sub(files_delta, counted);
        bytes_delta = saturating_sub(bytes_delta, saturating_mul(counted, share->size));
        if (share->state == AdmitShareState::Primary) {
          if (siblings && share->counted) {
            auto replaced = probe_admit_sibling(connection, kSiblingDuplicateSql, owner, **session_key, remove->name,
                                                "probe-sibling-duplicate");
            if (!replaced) return std::unexpected(replaced.error());
            if (!*replaced) user_delta = saturating_sub(user_delta, 1);
          } else {
            user_delta = saturating_sub(user_delta, counted);
          }
        }
      }
      names[remove->name] = AdmitNameState{};
      continue;
    }
    const auto& add = std::get<AddShare>(item);
    if (add.size < 0) return std::unexpected(writer_value_error("convert-share-size"));
    std::int64_t counted = add.counted ? 1 : 0;
    auto share = look_up(add.name);
    if (!share) return std::unexpected(share.error());
    if (share->state != AdmitShareState::Absent) {
      std::int64_t old_counted = share->counted ? 1 : 0;
      files_delta = saturating_add(files_delta, counted - old_counted);
      if (share->state != AdmitShareState::Duplicate) user_delta = saturating_add(user_delta, counted - old_counted);
      bytes_delta = saturating_add(bytes_delta,
                                   saturating_sub(saturating_mul(counted, add.size), saturating_mul(old_counted, share->size)));
      names[add.name] = AdmitNameState{add.counted, add.size, share->state};
      continue;
    }
    if (siblings) {
      auto duplicate = probe_admit_sibling(connection, kSiblingLimitSql, owner, **session_key, add.name,
                                           "probe-sibling-limit");
      if (!duplicate) return std::unexpected(duplicate.error());
      if (*duplicate) {
        names[add.name] = AdmitNameState{add.counted, add.size, AdmitShareState::Duplicate};
        files_delta = saturating_add(files_delta, counted);
        bytes_delta = saturating_add(bytes_delta, saturating_mul(counted, add.size));
        continue;
      }
    }
    std::uint64_t user_count = saturating_offset(user_before, user_delta);
    std::uint64_t server_count = saturating_offset(server_before, files_delta);
    std::optional<ShareCap> refused;
    if (per_user_cap && user_count >= *per_user_cap) {
      refused = ShareCap::PerUser;
    } else if (inputs.limits.server_total_cap && server_count >= *inputs.limits.server_total_cap) {
      refused = ShareCap::ServerTotal;
    }
    if (refused) {
      command.chunk->reject(index);
      outcome.rejected.push_back(RejectedShare{*refused, add.name});
      continue;
    }
    names[add.name] = AdmitNameState{add.counted, add.size, AdmitShareState::Primary};
    files_delta = saturating_add(files_delta, counted);
    user_delta = saturating_add(user_delta, counted);
    bytes_delta = saturating_add(bytes_delta, saturating_mul(counted, add.size));
  }

  outcome.files_delta = files_delta;
  if (files_delta == 0 && bytes_delta == 0) return outcome;
  auto now = shares::share_now_millis();
  auto updated = update_share_counts_row(
      connection, kAddShareCountSql, kReadShareCountSql,
      {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}, files_delta, bytes_delta, now}, 3,
      "add-share-count");
  if (!updated) return std::unexpected(updated.error());
  shares::ShareIntegerPair visible{files_delta, 0};
  if (*updated) {
    visible = **updated;
  } else {
    auto inserted = db::execute_statement(
        connection, kInsertShareCountSql,
        {db::BlobView{encoded.instance}, db::BlobView{encoded.generation}, files_delta, bytes_delta, now});
    if (!inserted) return std::unexpected(writer_step_error(inserted.error(), "insert-share-count"));
  }
  if (visible.first < 0 || visible.second < 0) return std::unexpected(writer_value_error("negative-share-count"));
  if (__builtin_sub_overflow(visible.first, visible.second, &outcome.visible_delta)) {
    return std::unexpected(writer_value_error("sum-count-delta"));
  }
  outcome.count_entries.push_back(CountEntry{command.session, static_cast<std::uint64_t>(visible.first)});
  return outcome;
}

}  // namespace korvane::share_writer
