#include "links/sessions/resolution/link_host_resolver.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "rt/sync/sync.hpp"
#include "rt/sync/watch.hpp"
#include "rt/tasks/deadline.hpp"
#include "rt/tasks/optional_branch.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {

using host_resolution::AddressList;

namespace {

// One lookup of one host: in flight until `answer` is set, then kept until `keep_until`.
struct Lookup {
  std::optional<AddressList> answer;
  LinkResolveClock::time_point keep_until;
  std::chrono::nanoseconds keep_for{};
  rt::watch::Sender<void> done = rt::watch::channel().first;
};

std::string host_key(std::string_view host) {
  std::string key(host);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return key;
}

bool is_ipv4_mapped(const bans::IpAddress& address) {
  if (address.family != bans::IpAddress::Family::V6) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  return address.bytes[10] == 0xFF && address.bytes[11] == 0xFF;
}

bool entry_matches(const bans::IpAddress& entry, const bans::IpAddress& peer) {
  using Family = bans::IpAddress::Family;
  if (peer.family == Family::V4) {
    if (entry.family == Family::V4) return std::equal(entry.bytes.begin(), entry.bytes.begin() + 4, peer.bytes.begin());
    return is_ipv4_mapped(entry) && std::equal(entry.bytes.begin() + 12, entry.bytes.end(), peer.bytes.begin());
  }
  return entry.family == Family::V6 && !is_ipv4_mapped(entry) && entry.bytes == peer.bytes;
}

}  // namespace

namespace detail {

struct LinkResolverTable {
  struct Hosts {
    std::map<std::string, std::shared_ptr<Lookup>> by_host;
  };
  rt::Mutex<Hosts> hosts;
  std::size_t host_limit = 0;
  std::function<LinkResolveClock::time_point()> now;

  // Drops the answers kept past their time; lookups in flight stay.
  static void prune(Hosts& table, LinkResolveClock::time_point now) {
    std::erase_if(table.by_host, [&](const auto& entry) {
      return entry.second->answer && entry.second->keep_until <= now;
    });
  }
};

}  // namespace detail

using Table = detail::LinkResolverTable;

namespace {

// The longest an answer is kept, whatever the admission's limit.
constexpr std::chrono::minutes kLongestKeep{10};

// The lookup itself, on a task of its own so that it runs to its end whoever still waits.
rt::Awaitable<void> run_lookup(std::shared_ptr<host_resolution::HostResolver> system, std::shared_ptr<Table> table,
                               std::shared_ptr<Lookup> lookup, std::string host) {
  std::optional<AddressList> found;
  if (system) found = co_await system->resolve(std::move(host));
  const auto now = table->now();
  (void)table->hosts.with([&](Table::Hosts&) {
    lookup->answer = found ? std::move(*found) : AddressList{};
    lookup->keep_until = now + std::chrono::duration_cast<LinkResolveClock::duration>(lookup->keep_for);
  });
  lookup->done.send();
}

}  // namespace

LinkHostResolver::LinkHostResolver(std::shared_ptr<host_resolution::HostResolver> system, std::size_t host_limit,
                                   std::function<LinkResolveClock::time_point()> now)
    : system_(std::move(system)), table_(std::make_shared<Table>()) {
  table_->host_limit = host_limit;
  table_->now = std::move(now);
}

LinkHostResolver::~LinkHostResolver() = default;

rt::Awaitable<AddressList> LinkHostResolver::resolve_host_addresses(std::string host, std::chrono::nanoseconds limit) {
  const auto key = host_key(host);
  struct Joined {
    std::optional<AddressList> answer;  // kept or answered already
    std::optional<rt::watch::Receiver<void>> waiter;
    std::shared_ptr<Lookup> lookup;
    bool start = false;
  };
  const auto now = table_->now();
  auto joined = table_->hosts.with([&](Table::Hosts& hosts) {
    Joined out;
    Table::prune(hosts, now);
    if (const auto found = hosts.by_host.find(key); found != hosts.by_host.end()) {
      out.lookup = found->second;
      if (out.lookup->answer) {
        out.answer = *out.lookup->answer;
      } else {
        out.waiter = out.lookup->done.subscribe();
      }
      return out;
    }
    if (hosts.by_host.size() >= table_->host_limit) {
      out.answer = AddressList{};
      return out;
    }
    out.lookup = std::make_shared<Lookup>();
    out.lookup->keep_for = std::min<std::chrono::nanoseconds>(std::max<std::chrono::nanoseconds>(limit, {}), kLongestKeep);
    out.waiter = out.lookup->done.subscribe();
    out.start = true;
    hosts.by_host.emplace(key, out.lookup);
    return out;
  });
  if (!joined) co_return AddressList{};
  if (joined->answer) co_return std::move(*joined->answer);
  if (joined->start) {
    const rt::IoContextRef where = co_await rt::current_executor;
    (void)rt::spawn(where, run_lookup(system_, table_, joined->lookup, std::move(host)));
  }

  using Limit = rt::OptionalBranch<rt::SleepBranch>;
  const auto deadline = rt::deadline_after(limit);
  auto first = co_await rt::select_biased(joined->waiter->changed_branch(),
                                          deadline ? Limit(rt::sleep_until_branch(*deadline)) : Limit());
  if (first.index() != 0) co_return AddressList{};
  auto answer = table_->hosts.with([&](Table::Hosts&) { return joined->lookup->answer; });
  if (!answer || !*answer) co_return AddressList{};
  co_return std::move(**answer);
}

namespace {

class BoundedLinkHostResolver final : public host_resolution::HostResolver {
 public:
  BoundedLinkHostResolver(std::shared_ptr<LinkHostResolver> shared, std::function<std::chrono::nanoseconds()> limit)
      : shared_(std::move(shared)), limit_(std::move(limit)) {}

  rt::Awaitable<std::optional<AddressList>> resolve(std::string host) override {
    auto lookup = shared_->resolve_host_addresses(std::move(host), limit_ ? limit_() : std::chrono::nanoseconds(0));
    co_return co_await std::move(lookup);
  }

 private:
  std::shared_ptr<LinkHostResolver> shared_;
  std::function<std::chrono::nanoseconds()> limit_;
};

}  // namespace

std::shared_ptr<host_resolution::HostResolver> bounded_link_host_resolver(
    std::shared_ptr<LinkHostResolver> shared, std::function<std::chrono::nanoseconds()> limit) {
  return std::make_shared<BoundedLinkHostResolver>(std::move(shared), std::move(limit));
}

bool peer_address_matches(const AddressList& addresses, const bans::IpAddress& peer) {
  return std::any_of(addresses.begin(), addresses.end(),
                     [&](const bans::IpAddress& entry) { return entry_matches(entry, peer); });
}

}  // namespace korvane::server_link
