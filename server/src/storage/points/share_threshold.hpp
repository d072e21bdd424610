#pragma once
// The share-threshold gate of searches, browses and download requests: whether a user shares
// enough files and data, by the stored point settings. The gate asks for nothing while none of
// its conditions is enabled (the default), so a server without share storage never drops a
// request for it. The lookups it needs come through ShareGateSources, blocking calls for the
// blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/accounts/account_records.hpp"
#include "settings/documents/point_settings.hpp"

namespace korvane::points {

using open_nap_settings::PointBlockSettings;

enum class ShareGateStatus : std::uint8_t { Files = 0, Size = 1, Both = 2, Allowed, Unavailable };
enum class ShareRestriction : std::uint8_t { Search, BrowseQueue };

struct ShareThresholdVerdict {
  std::uint64_t shared_files = 0;
  std::uint64_t required_files = 0;
  std::uint64_t shared_mb = 0;    // bytes / 2^20, rounded down
  std::uint64_t required_mb = 0;  // value x 1 ("mb") or x 1024 ("gb"), saturating
  ShareGateStatus status = ShareGateStatus::Allowed;
  friend bool operator==(const ShareThresholdVerdict&, const ShareThresholdVerdict&) = default;
};

struct ShareTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

struct ShareGateRequester {
  std::string name;
  std::uint8_t level = 0;
};

// A lookup that could not answer.
struct SourceFailure {};

// What the gate reads about the requester; each call may block.
class ShareGateSources {
 public:
  virtual ~ShareGateSources() = default;
  // The requester's session profile; none when the session is gone.
  virtual std::expected<std::optional<ShareGateRequester>, SourceFailure> requester() = 0;
  // The registered account of a name; none for an unregistered name.
  virtual std::expected<std::optional<accounts::AccountId>, SourceFailure> registered_account(
      std::string_view name) = 0;
  virtual std::expected<bool, SourceFailure> is_friend_account(const accounts::AccountId& id) = 0;
  // The files and bytes shared by every current session of the user, duplicates left out;
  // a failure also when there is no share storage.
  virtual std::expected<ShareTotals, SourceFailure> share_totals(std::string_view name) = 0;
};

// True when the first name is present and both are equal under the name-key fold (a browse of
// one's own list, whatever the letter case).
bool names_equal_folded(std::optional<std::string_view> first, std::string_view second);

// Whether neither condition of the restriction is enabled.
bool share_gate_is_off(const PointBlockSettings& block);
// Whether the gate under these settings lets everything through before it looks anything up
// (the point system off, or no condition of the restriction enabled).
bool share_gate_passes_without_lookup(const open_nap_settings::PointSettings& settings, ShareRestriction restriction);

// The verdict of the restriction on the totals alone.
ShareThresholdVerdict judge_share_totals(const PointBlockSettings& block, const ShareTotals& totals);

// The whole gate. `settings` none: the settings could not be read (unavailable); `has_database`
// false: allowed. `target` is the other user's name of a browse or download request.
ShareThresholdVerdict check_share_threshold(bool has_database,
                                            const std::optional<open_nap_settings::PointSettings>& settings,
                                            ShareGateSources& sources, std::optional<std::string_view> target,
                                            ShareRestriction restriction);

// A user of a linked server searching here, as its directory entry shows it: the shared file
// count is the one its server last reported over the link.
struct RemoteSearcher {
  std::string_view name;
  std::uint64_t level = 0;
  std::uint64_t shared_files = 0;
};

// Whether the searcher is one the rule looks further at: the point system on, the search
// restriction's file count enabled, a level below Moderator and fewer files than required.
bool remote_searcher_short_of_files(const open_nap_settings::PointSettings& settings, const RemoteSearcher& searcher);

// The point rule of a search a linked server relays here. Only the file count of the search
// restriction applies (its size condition and combination need share totals that only the
// searcher's own server has). A searcher below Moderator with fewer files than required is
// refused unless its registered account here is marked as a friend; a searcher without an
// account is refused. A lookup that fails lets the search through, as do unreadable settings
// (none). Status Files (with the searcher's count and the requirement) refuses, Allowed passes.
ShareThresholdVerdict check_remote_search_points(const std::optional<open_nap_settings::PointSettings>& settings,
                                                 ShareGateSources& sources, const RemoteSearcher& searcher);

}  // namespace korvane::points
