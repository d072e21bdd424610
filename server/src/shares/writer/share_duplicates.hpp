#pragma once
// Counts and duplicates across an owner's sessions. A file shared from two sessions of one owner
// is stored twice, but the second copy is flagged duplicate and counted in its session's
// duplicate_files, so the owner's visible total (files minus duplicate_files per session) counts
// it once. When the counted copy goes, the best duplicate elsewhere is promoted.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "shares/writer/share_writer_sql.hpp"

namespace korvane::share_writer {

// The count entries and the running visible delta of one command.
struct CountAccumulator {
  std::vector<CountEntry> entries;
  std::int64_t visible_delta = 0;
};

struct PromotedShare {
  std::int64_t session_key = 0;
  bool counted = false;
  std::int64_t size = 0;
};

// Moves the session's duplicate counts (creating its count row for a positive delta) and records
// its new visible count. (0, 0) does nothing.
[[nodiscard]] WriterResult<void> adjust_duplicate_count(db::Connection& connection, const SessionHandle& session,
                                                      std::int64_t files, std::int64_t bytes,
                                                      CountAccumulator& accumulator);
// Lowers the duplicate counts of the sessions whose copies were promoted.
[[nodiscard]] WriterResult<void> release_promoted_duplicates(db::Connection& connection,
                                                           const std::vector<PromotedShare>& promoted,
                                                           CountAccumulator& accumulator);
// Promotes the best duplicate of the file among the owner's other sessions, unless one of them
// still holds a counted primary copy.
[[nodiscard]] WriterResult<std::optional<PromotedShare>> promote_one_duplicate(db::Connection& connection,
                                                                             std::string_view owner_key,
                                                                             std::int64_t session_key,
                                                                             std::string_view name);
// The same for every primary copy of a session that loses all its shares.
[[nodiscard]] WriterResult<std::vector<PromotedShare>> promote_all_duplicates(db::Connection& connection,
                                                                            std::int64_t session_key,
                                                                            std::string_view owner_key);
[[nodiscard]] WriterResult<bool> has_counted_primary(db::Connection& connection, std::string_view owner_key,
                                                   std::int64_t session_key, std::string_view name);
// The committed count of the session plus its pending delta; below 0 or past the maximum fails
// with "apply-share-count-delta" (Commit).
[[nodiscard]] WriterResult<std::uint64_t> merge_pending_session_count(const SessionFileCounts& committed,
                                                                    const SessionHandle& session,
                                                                    std::int64_t pending_delta);

}  // namespace korvane::share_writer
