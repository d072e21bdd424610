#include "commands/transfers/return_routes.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "name_key.hpp"

namespace korvane::p2p_transfer {

using session_registry::SessionHandle;
using session_registry::SessionRegistry;
using session_registry::SessionRegistryError;

namespace {

constexpr std::string_view kRouteLockLine = "KORVANE_RETURN_ROUTES_DEGRADED error_id=lock";

// A millisecond count as a duration, saturated at what the clock can hold.
std::chrono::nanoseconds route_lifetime_of(std::uint64_t milliseconds) {
  constexpr std::uint64_t kMaxMilliseconds =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 1'000'000);
  if (milliseconds > kMaxMilliseconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(milliseconds / 1000) + std::chrono::nanoseconds((milliseconds % 1000) * 1'000'000);
}

bool route_expired(RouteClock::time_point recorded, RouteClock::time_point now, std::chrono::nanoseconds lifetime) {
  return now - recorded >= lifetime;
}

// Whether the user has at least two live sessions; a registry failure counts as no.
bool has_several_sessions(const SessionRegistry& registry, std::string_view name_key) {
  auto live = registry.live_session_ids_of_user(name_key);
  return live && live->size() >= 2;
}

}  // namespace

bool ReturnRouteTable::SweepMark::due(RouteClock::time_point now, std::size_t size) const {
  const bool recent = last && now - *last < std::chrono::seconds(1);
  const bool doubled = size >= 2 * std::max<std::size_t>(size_after, 1);
  return !recent || doubled;
}

ReturnRouteTable::ReturnRouteTable(DiagnosticSink sink) : sink_(std::move(sink)) {}

void ReturnRouteTable::write_line(std::string_view line) const {
  if (sink_) {
    sink_(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void ReturnRouteTable::fill_lifetime(std::shared_ptr<const std::atomic<std::uint64_t>> milliseconds) {
  std::lock_guard lock{slot_mutex_};
  if (!lifetime_ms_) lifetime_ms_ = std::move(milliseconds);
}

std::optional<std::chrono::nanoseconds> ReturnRouteTable::lifetime() const {
  std::lock_guard lock{slot_mutex_};
  if (!lifetime_ms_) return std::nullopt;
  return route_lifetime_of(lifetime_ms_->load(std::memory_order_relaxed));
}

void ReturnRouteTable::sweep_items(Tables& tables, RouteClock::time_point now) {
  if (!tables.item_sweep.due(now, tables.item_total)) return;
  for (auto at = tables.items.begin(); at != tables.items.end();) {
    tables.item_total -= std::erase_if(at->second, [&](const auto& route) {
      return route_expired(route.second.recorded, now, kItemRouteMaxAge);
    });
    at = at->second.empty() ? tables.items.erase(at) : std::next(at);
  }
  tables.item_sweep = SweepMark{now, tables.item_total};
}

void ReturnRouteTable::sweep_pairs(Tables& tables, RouteClock::time_point now, std::chrono::nanoseconds lifetime) {
  if (!tables.pair_sweep.due(now, tables.pairs.size())) return;
  std::erase_if(tables.pairs, [&](const auto& route) { return route_expired(route.second.recorded, now, lifetime); });
  tables.pair_sweep = SweepMark{now, tables.pairs.size()};
}

void ReturnRouteTable::record_item(Tables& tables, std::string requester_key, std::string target_key, std::string item,
                                   const SessionHandle& session, RouteClock::time_point now) {
  sweep_items(tables, now);
  ItemRoutes& routes = tables.items[std::move(requester_key)];
  // The requester's own expired routes go at once, whatever the sweep's schedule.
  tables.item_total -= std::erase_if(
      routes, [&](const auto& route) { return route_expired(route.second.recorded, now, kItemRouteMaxAge); });
  const ItemRoute route{session, now, tables.next_sequence++};
  auto [at, inserted] = routes.try_emplace(std::pair{std::move(target_key), std::move(item)}, route);
  if (!inserted) {
    at->second = route;
    return;
  }
  ++tables.item_total;
  if (routes.size() <= kItemRoutesPerRequester) return;
  auto oldest = std::min_element(routes.begin(), routes.end(), [](const auto& left, const auto& right) {
    return left.second.sequence < right.second.sequence;
  });
  routes.erase(oldest);
  --tables.item_total;
}

void ReturnRouteTable::record(const SessionRegistry& registry, std::string_view requester_name,
                              const SessionHandle& session, std::string_view target_name,
                              std::optional<std::string_view> item, RouteClock::time_point now) {
  const std::optional<std::chrono::nanoseconds> pair_lifetime = lifetime();
  if (!item && !pair_lifetime) return;
  std::string requester_key = encoding::lowercase_chars(requester_name);
  std::string target_key = encoding::lowercase_chars(target_name);
  if (!has_several_sessions(registry, requester_key)) return;
  auto recorded = tables_.with([&](Tables& tables) {
    if (item) {
      record_item(tables, std::move(requester_key), std::move(target_key), std::string(*item), session, now);
      return;
    }
    sweep_pairs(tables, now, *pair_lifetime);
    tables.pairs.insert_or_assign(std::pair{std::move(requester_key), std::move(target_key)}, PairRoute{session, now});
  });
  if (!recorded) write_line(kRouteLockLine);
}

std::expected<std::vector<session_registry::SessionSnapshot>, SessionRegistryError> ReturnRouteTable::resolve(
    const SessionRegistry& registry, std::string_view requester_key, std::string_view target_name,
    std::optional<std::string_view> item, bool remove, RouteClock::time_point now) {
  const std::optional<std::chrono::nanoseconds> pair_lifetime = lifetime();
  std::string target_key = encoding::lowercase_chars(target_name);
  auto found = tables_.with([&](Tables& tables) -> std::optional<SessionHandle> {
    if (!item) {
      auto at = tables.pairs.find(std::pair<std::string_view, std::string_view>{requester_key, target_key});
      if (at == tables.pairs.end()) return std::nullopt;
      const PairRoute route = at->second;
      if (remove) tables.pairs.erase(at);
      if (!pair_lifetime || route_expired(route.recorded, now, *pair_lifetime)) return std::nullopt;
      return route.session;
    }
    if (tables.items.empty()) return std::nullopt;
    auto requester = tables.items.find(requester_key);
    if (requester == tables.items.end()) return std::nullopt;
    auto at = requester->second.find(std::pair<std::string_view, std::string_view>{target_key, *item});
    if (at == requester->second.end()) return std::nullopt;
    const ItemRoute route = at->second;
    if (remove) {
      requester->second.erase(at);
      --tables.item_total;
      if (requester->second.empty()) tables.items.erase(requester);
    }
    if (route_expired(route.recorded, now, kItemRouteMaxAge)) return std::nullopt;
    return route.session;
  });
  if (!found) return std::unexpected(SessionRegistryError::LockPoisoned);
  if (*found) {
    auto session = registry.find_user_session_by_handle(requester_key, **found);
    if (!session) return std::unexpected(session.error());
    if (*session) {
      std::vector<session_registry::SessionSnapshot> one;
      one.push_back(std::move(**session));
      return one;
    }
  }
  return registry.lookup_user_sessions(requester_key);
}

void ReturnRouteTable::forget_session(std::string_view requester_name, const SessionHandle& session) {
  const std::string requester_key = encoding::lowercase_chars(requester_name);
  auto forgotten = tables_.with([&](Tables& tables) {
    if (auto requester = tables.items.find(requester_key); requester != tables.items.end()) {
      tables.item_total -=
          std::erase_if(requester->second, [&](const auto& route) { return route.second.session == session; });
      if (requester->second.empty()) tables.items.erase(requester);
    }
    auto at = tables.pairs.lower_bound(std::pair<std::string_view, std::string_view>{requester_key, {}});
    while (at != tables.pairs.end() && at->first.first == requester_key) {
      at = at->second.session == session ? tables.pairs.erase(at) : std::next(at);
    }
  });
  if (!forgotten) write_line(kRouteLockLine);
}

std::size_t ReturnRouteTable::item_route_count() const {
  return tables_.with([](const Tables& tables) { return tables.item_total; }).value_or(0);
}

std::size_t ReturnRouteTable::pair_route_count() const {
  return tables_.with([](const Tables& tables) { return tables.pairs.size(); }).value_or(0);
}

void ReturnRouteTable::poison_for_test() {
  try {
    (void)tables_.with([](Tables&) { throw std::runtime_error("poisoned for a test"); });
  } catch (const std::runtime_error&) {
  }
}

void record_return_route(const ReturnRouteContext& context, std::string_view requester_name,
                         const SessionHandle& session, std::string_view target_name,
                         std::optional<std::string_view> item) {
  if (!context.registry || !context.routes) return;
  context.routes->record(*context.registry, requester_name, session, target_name, item);
}

RouteResolution resolve_return_route(const ReturnRouteContext& context, std::string_view requester_key,
                                     std::string_view target_name, std::optional<std::string_view> item, bool remove) {
  if (!context.registry) return std::vector<session_registry::SessionSnapshot>{};
  if (!context.routes) return context.registry->lookup_user_sessions(requester_key);
  return context.routes->resolve(*context.registry, requester_key, target_name, item, remove);
}

RouteResolution resolve_transfer_return_route(const ReturnRouteContext& context, std::string_view requester_key,
                                              std::string_view target_name, std::string_view file_name) {
  const std::string item(file_name);
  return resolve_return_route(context, requester_key, target_name, std::string_view(item), true);
}

void record_transfer_return_route(const ReturnRouteContext& context, std::string_view requester_name,
                                  const std::optional<SessionHandle>& session, std::string_view target_name,
                                  std::string_view file_name) {
  if (!session) return;
  const std::string item(file_name);
  record_return_route(context, requester_name, *session, target_name, std::string_view(item));
}

namespace {

class RouteRemovalObserver final : public session_registry::SessionRemovalObserver {
 public:
  explicit RouteRemovalObserver(std::shared_ptr<ReturnRouteTable> routes) : routes_(std::move(routes)) {}
  void session_removed(std::string_view name_key, const SessionHandle& handle) override {
    routes_->forget_session(name_key, handle);
  }

 private:
  std::shared_ptr<ReturnRouteTable> routes_;
};

}  // namespace

std::shared_ptr<session_registry::SessionRemovalObserver> route_removal_observer(
    std::shared_ptr<ReturnRouteTable> routes) {
  return std::make_shared<RouteRemovalObserver>(std::move(routes));
}

}  // namespace korvane::p2p_transfer
