#pragma once
// Return routes: which session of a user with several sessions asked another user for
// something, so that the answer (which names only the user) reaches that session alone. When
// no route is known, or the recorded session is gone, the answer goes to every session of the
// user, so a missing route never loses an answer.
//
// Two kinds of route, both keyed by name keys (the requester's and the target's):
// - item routes, for transfers: (requester, target, file name) -> session. The file name is kept
//   exactly as given. Only requesters with two or more live sessions get them (with one
//   session every answer reaches it anyway); each requester keeps at most
//   kItemRoutesPerRequester (the oldest goes), and none lives past kItemRouteMaxAge, so peer
//   input cannot grow the table without bound;
// - pair routes, for direct browse: (requester, target) -> session, with the lifetime read from
//   a shared millisecond counter that start-up installs once (no lifetime: none is recorded or
//   returned), also only for requesters with two or more live sessions.
// Expired routes act exactly like absent ones; they leave the table at sweeps made while
// recording, at most once a second unless the table has doubled since the last sweep. A session
// that leaves the registry takes its routes with it (forget_session).
//
// One mutex, held for one lookup or change and never across a wait, nor while the registry's
// lock is held: the session count is read before it is taken, the recorded session looked up
// after it is released.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/transfers/renamed_upload_requests.hpp"
#include "rt/sync/sync.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::p2p_transfer {

using RouteClock = std::chrono::steady_clock;

inline constexpr std::size_t kItemRoutesPerRequester = 64;
inline constexpr std::chrono::hours kItemRouteMaxAge{1};
// The pair-route lifetime the start installs: as long as an item route lives.
inline constexpr std::uint64_t kDefaultPairRouteLifetimeMs = 3'600'000;

class ReturnRouteTable {
 public:
  using DiagnosticSink = std::function<void(std::string_view)>;

  // sink: where the table's diagnostic line goes (standard error when empty).
  explicit ReturnRouteTable(DiagnosticSink sink = {});

  // Fills the lifetime slot with the shared counter; only the first fill counts.
  void fill_lifetime(std::shared_ptr<const std::atomic<std::uint64_t>> milliseconds);
  // The pair-route lifetime as the counter holds it now; none while the slot is empty.
  std::optional<std::chrono::nanoseconds> lifetime() const;

  // Records that `session` of the requester asked the target: an item route with an item, a
  // pair route without. Records nothing for a requester with fewer than two live sessions, on a
  // registry failure, or (pair route) without a lifetime; a poisoned table writes
  // "KORVANE_RETURN_ROUTES_DEGRADED error_id=lock".
  void record(const session_registry::SessionRegistry& registry, std::string_view requester_name,
              const session_registry::SessionHandle& session, std::string_view target_name,
              std::optional<std::string_view> item, RouteClock::time_point now = RouteClock::now());

  // The sessions of the requester (already a name key) that should get the target's answer: the
  // recorded session while it is live, else every session of the requester (possibly none).
  // remove: a found route is taken out. A poisoned table answers LockPoisoned.
  [[nodiscard]] std::expected<std::vector<session_registry::SessionSnapshot>, session_registry::SessionRegistryError>
  resolve(const session_registry::SessionRegistry& registry, std::string_view requester_key,
          std::string_view target_name, std::optional<std::string_view> item, bool remove,
          RouteClock::time_point now = RouteClock::now());

  // Drops every route of the requester that names this session.
  void forget_session(std::string_view requester_name, const session_registry::SessionHandle& session);

  // The download requests that reached uploaders here under another name than the requester's
  // here; an uploader's answer under that name goes back to the requester through it.
  RenamedUploadRequests& renamed_requests() { return renamed_requests_; }

  std::size_t item_route_count() const;
  std::size_t pair_route_count() const;
  // Poisons the table's lock, as a panic while holding it would.
  void poison_for_test();

 private:
  struct ItemRoute {
    session_registry::SessionHandle session;
    RouteClock::time_point recorded;
    std::uint64_t sequence = 0;
  };
  struct PairRoute {
    session_registry::SessionHandle session;
    RouteClock::time_point recorded;
  };
  // Orders two-text keys, and finds them by a pair of views without copying.
  struct RouteKeyLess {
    using is_transparent = void;
    using View = std::pair<std::string_view, std::string_view>;
    static View view(const std::pair<std::string, std::string>& key) { return {key.first, key.second}; }
    static View view(const View& key) { return key; }
    template <class L, class R>
    bool operator()(const L& left, const R& right) const {
      return view(left) < view(right);
    }
  };
  // (target key, item) -> route, for one requester.
  using ItemRoutes = std::map<std::pair<std::string, std::string>, ItemRoute, RouteKeyLess>;
  struct SweepMark {
    std::optional<RouteClock::time_point> last;
    std::size_t size_after = 0;
    bool due(RouteClock::time_point now, std::size_t size) const;
  };
  struct Tables {
    std::map<std::string, ItemRoutes, std::less<>> items;
    std::size_t item_total = 0;
    std::uint64_t next_sequence = 0;
    SweepMark item_sweep;
    // (requester key, target key) -> route.
    std::map<std::pair<std::string, std::string>, PairRoute, RouteKeyLess> pairs;
    SweepMark pair_sweep;
  };

  void write_line(std::string_view line) const;
  static void record_item(Tables& tables, std::string requester_key, std::string target_key, std::string item,
                          const session_registry::SessionHandle& session, RouteClock::time_point now);
  static void sweep_items(Tables& tables, RouteClock::time_point now);
  static void sweep_pairs(Tables& tables, RouteClock::time_point now, std::chrono::nanoseconds lifetime);

  DiagnosticSink sink_;
  mutable std::mutex slot_mutex_;
  std::shared_ptr<const std::atomic<std::uint64_t>> lifetime_ms_;
  mutable rt::Mutex<Tables> tables_;
  RenamedUploadRequests renamed_requests_;
};

// What the route operations of the relays work with: the registry and the table.
struct ReturnRouteContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<ReturnRouteTable> routes;
};

using RouteResolution =
    std::expected<std::vector<session_registry::SessionSnapshot>, session_registry::SessionRegistryError>;

void record_return_route(const ReturnRouteContext& context, std::string_view requester_name,
                         const session_registry::SessionHandle& session, std::string_view target_name,
                         std::optional<std::string_view> item);
[[nodiscard]] RouteResolution resolve_return_route(const ReturnRouteContext& context, std::string_view requester_key,
                                                   std::string_view target_name, std::optional<std::string_view> item,
                                                   bool remove);

// The transfer relay's forms, the file name given as received bytes. Resolving takes the route
// out; recording needs the requester's session (a requester of another server has none).
[[nodiscard]] RouteResolution resolve_transfer_return_route(const ReturnRouteContext& context,
                                                            std::string_view requester_key,
                                                            std::string_view target_name, std::string_view file_name);
void record_transfer_return_route(const ReturnRouteContext& context, std::string_view requester_name,
                                  const std::optional<session_registry::SessionHandle>& session,
                                  std::string_view target_name, std::string_view file_name);

// The registry's removal observer that drops a leaving session's routes.
std::shared_ptr<session_registry::SessionRemovalObserver> route_removal_observer(
    std::shared_ptr<ReturnRouteTable> routes);

}  // namespace korvane::p2p_transfer
