#include "network/server_name_check/server_name_check_service.hpp"

#include <exception>

#include "network/client_listener/listener_endpoints.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::server_name_check {
namespace {

// What the check reads on the blocking pool: the name, the fixed external address and the
// local IPv6 answer.
struct CheckInputs {
  std::string host;
  std::optional<Ipv4> fixed;
  local_ipv6::LocalIpv6State local;
};

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : ",") + text;
  return out;
}

// The resolver's answer, or nothing once the limit has passed (the lookup runs on, unheeded).
rt::Awaitable<std::optional<host_resolution::AddressList>> resolve_within(
    std::shared_ptr<host_resolution::HostResolver> resolver, std::string host, std::chrono::milliseconds limit) {
  const rt::IoContextRef where = co_await rt::current_executor;
  auto lookup = [](std::shared_ptr<host_resolution::HostResolver> owner,
                   std::string name) -> rt::Awaitable<std::optional<host_resolution::AddressList>> {
    co_return co_await owner->resolve(std::move(name));
  };
  auto task = rt::spawn(where, lookup(std::move(resolver), std::move(host)));
  auto first = co_await rt::select_biased(task.join_branch(), rt::sleep_branch(limit));
  if (first.index() != 0) co_return std::nullopt;
  auto joined_outcome = std::get<0>(std::move(first));
  if (!joined_outcome) co_return std::nullopt;
  co_return std::move(*joined_outcome);
}

}  // namespace

ServerNameCheckService::ServerNameCheckService(db::MainDatabase main_database,
                                               external_address::DetectedExternalAddress detected,
                                               std::shared_ptr<local_ipv6::LocalIpv6> selector,
                                               std::shared_ptr<host_resolution::HostResolver> host_resolver)
    : database(std::move(main_database)),
      external(std::move(detected)),
      local(std::move(selector)),
      resolver(std::move(host_resolver)) {}

rt::Awaitable<std::optional<ServerNameCheck>> ServerNameCheckService::run(std::chrono::milliseconds lookup_limit) const {
  auto read = [database = database, local = local]() -> std::optional<CheckInputs> {
    auto loaded = open_nap_settings::load_open_nap_settings(database);
    if (!loaded) return std::nullopt;
    const auto& settings = loaded->settings;
    CheckInputs inputs;
    inputs.host = settings.server_fqdn;
    if (settings.local2global_external_address) inputs.fixed = settings.local2global_external_address->octets;
    const auto addresses = open_nap_listener::distinct_listener_addresses(settings.endpoints, settings.listen_ipv6);
    inputs.local = local ? local_ipv6::select_local_ipv6(*local, addresses)
                         : local_ipv6::LocalIpv6State::of(local_ipv6::Unavailable::Unsupported);
    return inputs;
  };
  std::optional<CheckInputs> inputs;
  try {
    inputs = co_await rt::run_blocking(std::move(read));
  } catch (const std::exception&) {
    inputs.reset();
  }
  if (!inputs) co_return std::nullopt;

  std::optional<Ipv4> compared = inputs->fixed;
  const bool fixed = compared.has_value();
  if (!compared && external) compared = external->address();

  std::vector<bans::IpAddress> addresses;
  if (auto literal = bans::parse_ip_address(inputs->host)) {
    addresses.push_back(*literal);
  } else if (resolver) {
    auto resolved = co_await resolve_within(resolver, inputs->host, lookup_limit);
    if (resolved) addresses = std::move(*resolved);
  }
  co_return evaluate_server_name(inputs->host, addresses, compared, fixed, inputs->local);
}

bool ServerNameCheckService::record(const ServerNameCheck& check, std::ostream& diagnostics) const {
  bool wrote = false;
  const std::uint8_t v6 = check.ipv6 ? static_cast<std::uint8_t>(check.ipv6->verdict) : kNoVerdict;
  const std::uint8_t old_v6 = last_ipv6->exchange(v6);
  if (check.ipv6 && v6 != old_v6 &&
      (check.ipv6->verdict == Ipv6NameVerdict::Mismatch || check.ipv6->verdict == Ipv6NameVerdict::Stale)) {
    std::vector<std::string> resolved;
    for (const auto& address : check.ipv6->resolved) resolved.push_back(local_ipv6::ipv6_text(address));
    // The whole line in one write: another thread's line never lands inside it.
    diagnostics << "KORVANE_SERVER_NAME_IPV6_MISMATCH host=" + check.host + " verdict=" +
                       std::string(verdict_name(check.ipv6->verdict)) + " resolved6=" + joined(resolved) +
                       " address6=" + (check.ipv6->local ? local_ipv6::ipv6_text(*check.ipv6->local) : "none") + "\n";
    wrote = true;
  }
  const auto v4 = static_cast<std::uint8_t>(check.verdict);
  const std::uint8_t old_v4 = last_ipv4->exchange(v4);
  if (v4 != old_v4 && (check.verdict == ServerNameVerdict::Mismatch || check.verdict == ServerNameVerdict::Private)) {
    std::vector<std::string> resolved;
    for (const auto& address : check.resolved) resolved.push_back(external_address::ipv4_text(address));
    diagnostics << "KORVANE_SERVER_NAME_MISMATCH host=" + check.host + " verdict=" +
                       std::string(verdict_name(check.verdict)) + " resolved=" + joined(resolved) +
                       " external=" + (check.external ? external_address::ipv4_text(*check.external) : "none") + "\n";
    wrote = true;
  }
  if (wrote) diagnostics.flush();
  return wrote;
}

}  // namespace korvane::server_name_check
