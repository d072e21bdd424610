// Writing the share rows of a range of a spooled chunk: inserts, in-place replacements and
// deletions, with the duplicate flags and counts kept right. files and bytes are not touched:
// the admission already moved them by the chunk's net change.
#include <sqlite3.h>

#include <unordered_set>

#include "storage/db/nullable_statement.hpp"
#include "shares/repository/share_schema.hpp"
#include "shares/writer/share_apply_handlers.hpp"

namespace korvane::share_writer {
namespace {

using shares::saturating_mul;
using shares::saturating_sub;

constexpr std::string_view kUpdateShareSql =
    "UPDATE shares SET size=?2, media_class=?3, bitrate=?4, frequency=?5, duration=?6, counted=?7, root=NULL WHERE "
    "created_sequence=?1";
constexpr std::string_view kMarkDuplicateSql = "UPDATE shares SET duplicate=1 WHERE created_sequence=?1";

// The media columns of an add: media_class, then bitrate, frequency and duration (NULL for
// media other than MP3).
struct ShareMediaColumns {
  std::int64_t media_class = 0;
  std::optional<std::int64_t> bitrate;
  std::optional<std::int64_t> frequency;
  std::optional<std::int64_t> duration;

  explicit ShareMediaColumns(const MediaDescription& media) {
    if (const auto* mp3 = std::get_if<Mp3Media>(&media)) {
      bitrate = mp3->bitrate;
      frequency = mp3->frequency;
      duration = mp3->duration;
    } else {
      media_class = static_cast<std::int64_t>(std::get<OtherMedia>(media).media_class) + 1;
    }
  }
};

[[nodiscard]] db::OptionalSqlValue optional_share_integer(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return db::SqlValue(*value);
}

// Inserts a share row; answers its created_sequence.
[[nodiscard]] WriterResult<std::int64_t> insert_share_row(db::Connection& connection, std::int64_t session_key,
                                                        const AddShare& add, const ShareMediaColumns& media) {
  auto inserted = db::execute_optional_statement(
      connection, shares::share_schema_statements()->insert_share(),
      {db::SqlValue(session_key), db::SqlValue(shares::share_filename_hash(add.name)), db::SqlValue(add.name),
       db::SqlValue(add.size), db::SqlValue(media.media_class), optional_share_integer(media.bitrate),
       optional_share_integer(media.frequency), optional_share_integer(media.duration), db::SqlValue(add.counted ? 1 : 0)});
  if (!inserted) return std::unexpected(writer_step_error(inserted.error(), "insert-share"));
  return sqlite3_last_insert_rowid(connection.get());
}

[[nodiscard]] WriterResult<void> update_share_row(db::Connection& connection, std::int64_t created_sequence,
                                                const AddShare& add, const ShareMediaColumns& media) {
  auto updated = db::execute_optional_statement(
      connection, kUpdateShareSql,
      {db::SqlValue(created_sequence), db::SqlValue(add.size), db::SqlValue(media.media_class),
       optional_share_integer(media.bitrate), optional_share_integer(media.frequency), optional_share_integer(media.duration),
       db::SqlValue(add.counted ? 1 : 0)});
  if (!updated) return std::unexpected(writer_step_error(updated.error(), "update-share"));
  return {};
}

}  // namespace

WriterResult<ApplyOutcome> apply_share_rows(db::Connection& connection, const ApplyShares& command,
                                            shares::ShareNameFilter* name_filter) {
  auto session_key = select_share_session_key(connection, command.session);
  if (!session_key) return std::unexpected(session_key.error());
  auto siblings = owner_has_other_sessions(connection, command.owner_key, session_key->value_or(0));
  if (!siblings) return std::unexpected(siblings.error());
  CountAccumulator accumulator;
  const auto& items = command.chunk->items();
  const auto& delete_sql = shares::share_schema_statements()->delete_share();
  // The session's key stays known between items: only an insert of the session row or a
  // RemoveAllShares changes it.
  //
  // While the session's row is one this command inserted, every share row of the session is one
  // this command inserted too (a removed session takes its shares with it), so a name not among
  // those inserted has no stored row and needs no lookup: the common case of a session's first
  // chunk then costs one statement per add.
  bool session_inserted_here = false;
  std::unordered_set<std::string_view> inserted_names;
  auto may_be_stored = [&](std::string_view name) {
    return !session_inserted_here || inserted_names.contains(name);
  };
  for (std::size_t index = command.start; index < command.end && index < items.size(); ++index) {
    const auto& item = items[index];
    if (std::holds_alternative<RemoveAllShares>(item)) {
      if (auto removed = remove_all_session_shares(connection, command.session, accumulator); !removed) {
        return std::unexpected(removed.error());
      }
      session_key->reset();
      session_inserted_here = false;
      inserted_names.clear();
      continue;
    }
    if (const auto* remove = std::get_if<RemoveShare>(&item)) {
      if (!*session_key || !may_be_stored(remove->name)) continue;
      auto stored = find_stored_share(connection, **session_key, remove->name, "peek-remove-one");
      if (!stored) return std::unexpected(stored.error());
      if (!*stored) continue;
      const auto& share = **stored;
      std::int64_t counted = share.counted ? 1 : 0;
      if (share.duplicate) {
        auto adjusted = adjust_duplicate_count(connection, command.session, -counted,
                                               saturating_mul(-counted, share.size), accumulator);
        if (!adjusted) return std::unexpected(adjusted.error());
      } else if (*siblings) {
        auto owner = read_session_owner(connection, **session_key);
        if (!owner) return std::unexpected(owner.error());
        auto promoted = promote_one_duplicate(connection, *owner, **session_key, remove->name);
        if (!promoted) return std::unexpected(promoted.error());
        if (*promoted) {
          auto released = release_promoted_duplicates(connection, {**promoted}, accumulator);
          if (!released) return std::unexpected(released.error());
        }
      }
      if (auto unindexed = unindex_share_name(connection, share.created_sequence, remove->name); !unindexed) {
        return std::unexpected(unindexed.error());
      }
      auto deleted = db::execute_statement(connection, delete_sql, {share.created_sequence});
      if (!deleted) return std::unexpected(writer_step_error(deleted.error(), "remove-one"));
      continue;
    }
    if (command.chunk->rejected(index)) continue;
    const auto& add = std::get<AddShare>(item);
    std::optional<StoredShare> existing;
    if (*session_key && may_be_stored(add.name)) {
      auto stored = find_stored_share(connection, **session_key, add.name, "probe-share-key");
      if (!stored) return std::unexpected(stored.error());
      existing = *stored;
    }
    if (add.size < 0) return std::unexpected(writer_value_error("convert-share-size"));
    ShareMediaColumns media(add.media);
    std::int64_t counted = add.counted ? 1 : 0;
    if (existing) {
      auto updated = update_share_row(connection, existing->created_sequence, add, media);
      if (!updated) return std::unexpected(updated.error());
      if (existing->duplicate) {
        std::int64_t old_counted = existing->counted ? 1 : 0;
        auto adjusted = adjust_duplicate_count(
            connection, command.session, counted - old_counted,
            saturating_sub(saturating_mul(add.size, counted), saturating_mul(existing->size, old_counted)),
            accumulator);
        if (!adjusted) return std::unexpected(adjusted.error());
      }
      continue;
    }
    if (!*session_key) {
      auto inserted = insert_share_session(connection, command.session, command.owner_key);
      if (!inserted) return std::unexpected(inserted.error());
      *session_key = *inserted;
      session_inserted_here = true;
    }
    // Marked before the row exists, so that no search sees the row without its name's pieces.
    if (name_filter != nullptr) name_filter->record_name(add.name);
    auto sequence = insert_share_row(connection, **session_key, add, media);
    if (!sequence) return std::unexpected(sequence.error());
    if (auto indexed = index_share_name(connection, *sequence, add.name); !indexed) {
      return std::unexpected(indexed.error());
    }
    if (session_inserted_here) inserted_names.insert(add.name);
    if (!*siblings) continue;
    auto primary = has_counted_primary(connection, command.owner_key, **session_key, add.name);
    if (!primary) return std::unexpected(primary.error());
    if (!*primary) continue;
    auto marked = db::execute_statement(connection, kMarkDuplicateSql, {*sequence});
    if (!marked) return std::unexpected(writer_step_error(marked.error(), "mark-duplicate"));
    if (add.counted) {
      auto adjusted = adjust_duplicate_count(connection, command.session, 1, add.size, accumulator);
      if (!adjusted) return std::unexpected(adjusted.error());
    }
  }
  ApplyOutcome outcome;
  outcome.count_entries = std::move(accumulator.entries);
  outcome.visible_delta = accumulator.visible_delta;
  return outcome;
}

}  // namespace korvane::share_writer
