#pragma once
// The readers of the share database beside the search reader: the browse reader (every visible
// share of one share session, a user's file list), the find-root reader (a page of other users'
// visible shares carrying a content root, for a hash find) and the holder-root reader (the root
// an owner recorded for a file name in any of the owner's sessions, for a search result that has
// none). Each borrows one pooled reader for its one statement. Blocks: run them on the blocking
// pool.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/session_registry/session_id.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/search/search_reader.hpp"

namespace korvane::shares {

// One browse row where the statement holds it: the name is valid only while the visit runs.
struct BrowseRowView {
  std::uint64_t created_sequence = 0;
  std::string_view filename;
  std::uint64_t size = 0;
  std::int64_t media_class = 0;
  std::optional<std::uint32_t> bitrate;
  std::optional<std::uint32_t> frequency;
  std::optional<std::uint32_t> duration;
};

// Called with each row in order; false ends the reading.
using BrowseRowVisit = std::function<bool(const BrowseRowView&)>;

// Hands every visible share (counted, not a duplicate) of the session to `visit`, in
// created_sequence order, without a copy; none for a session the database does not hold
// (another generation included). A value of the wrong type or range ends it with its error.
[[nodiscard]] std::expected<void, ShareError> visit_session_shares(const ShareRepository& repository,
                                                                   const session_registry::SessionHandle& session,
                                                                   const BrowseRowVisit& visit);

// Visible shares of owners other than `owner_key` whose file, in any session of the same owner,
// carries the root; each once, above the cursor, at most `limit`, in created_sequence order.
[[nodiscard]] std::expected<SearchPage, ShareError> find_shares_by_root(const ShareRepository& repository,
                                                                       std::string_view owner_key,
                                                                       const ShareRoot& root, std::uint64_t cursor,
                                                                       std::uint64_t limit);

// The root the owner recorded for a file of that name, from the session with the lowest key that
// has one; none when no copy has a root.
[[nodiscard]] std::expected<std::optional<ShareRoot>, ShareError> read_holder_root(const ShareRepository& repository,
                                                                                  std::string_view owner_key,
                                                                                  std::string_view filename);

}  // namespace korvane::shares
