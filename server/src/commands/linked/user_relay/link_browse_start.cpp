#include "commands/linked/user_relay/link_browse_start.hpp"

#include <utility>
#include <vector>

#include "cp932.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "shares/query_launch/share_query_launch.hpp"

namespace korvane::linked_user_relay {
namespace {

using BrowsePlanMap = std::map<std::string, ResponsePlan, std::less<>>;

// "<requester> <nick>", both in CP932; none when either has no CP932 form.
std::optional<protocol::Bytes> link_browse_payload(std::string_view requester, std::string_view nick) {
  auto name = encoding::encode_cp932_text(requester);
  auto browsed = encoding::encode_cp932_text(nick);
  if (!name || !browsed) return std::nullopt;
  return protocol::Bytes::from_string(*name + " " + *browsed);
}

// The plan under the requester's key, unless one is there already; its token, or none.
std::optional<std::uint64_t> claim_browse_plan(ResponsePlans& plans, const std::string& key, ResponsePlan plan) {
  plan.token = plans.last_token.fetch_add(1) + 1;
  auto claimed = plans.plans.with([&](BrowsePlanMap& table) -> std::optional<std::uint64_t> {
    const std::uint64_t token = plan.token;
    if (!table.emplace(key, std::move(plan)).second) return std::nullopt;
    return token;
  });
  return claimed ? *claimed : std::nullopt;
}

void drop_browse_plan(ResponsePlans& plans, const std::string& key, std::uint64_t token) {
  (void)plans.plans.with([&](BrowsePlanMap& table) {
    const auto at = table.find(key);
    if (at != table.end() && at->second.token == token) table.erase(at);
  });
}

rt::Awaitable<void> link_browse_timeout(ResponsePlanContext browses, std::string requester,
                                        session_registry::SessionHandle handle, std::uint64_t token,
                                        std::chrono::steady_clock::duration after) {
  co_await rt::sleep(after);
  std::optional<std::string> error_id = "response-timeout";
  auto finishing = finish_response_plan(std::move(browses), std::move(requester), handle, token, std::nullopt,
                                        std::move(error_id));
  co_await std::move(finishing);
}

}  // namespace

rt::Awaitable<LinkBrowseOutcome> start_link_browse(LinkBrowseStart start, session_registry::SessionHandle requester,
                                                   session_registry::SessionProfile profile, std::string nick) {
  if (!start.remote_users || !start.links || !start.browses.plans || !start.browses.registry) {
    co_return LinkBrowseOutcome::NotRemote;
  }
  auto found = start.remote_users->find_remote_user(nick);
  if (!found || !*found) co_return LinkBrowseOutcome::NotRemote;
  const remote_user_directory::RemoteUser& user = **found;
  auto end = login_auth::browse_end_message_for_remote_user(profile.level, user);
  auto payload = link_browse_payload(profile.display_name, nick);
  auto snapshot = start.browses.registry->snapshot_session(requester);
  if (!end || !payload || !snapshot || !*snapshot) co_return LinkBrowseOutcome::Refused;

  const std::string key = encoding::lowercase_chars(profile.display_name);
  ResponsePlan plan{.requester = std::move(**snapshot),
                    .handle = requester,
                    .token = 0,
                    .responder = p2p_transfer::LinkIdentity{user.link, static_cast<std::uint32_t>(user.server_id)},
                    .end_message = std::move(*end),
                    .finishing = false};
  const auto token = claim_browse_plan(*start.browses.plans, key, std::move(plan));
  if (!token) co_return LinkBrowseOutcome::Refused;
  server_link::LinkFrame frame{protocol::kBrowseType, std::move(*payload)};
  const auto own = static_cast<std::uint32_t>(start.links->own_link_id());
  auto sending = server_link::send_frame_on_link_route_locked(*start.links, static_cast<std::int32_t>(user.server_id),
                                                              user.link, own, std::move(frame));
  const bool sent = co_await std::move(sending);
  if (!sent) {
    drop_browse_plan(*start.browses.plans, key, *token);
    co_return LinkBrowseOutcome::Refused;
  }
  const rt::IoContextRef where = co_await rt::current_executor;
  auto timing = rt::spawn(where, link_browse_timeout(start.browses, profile.display_name, requester, *token,
                                                     start.response_timeout));
  (void)timing;  // not cancelled when the answers come first: the plan's token decides
  co_return LinkBrowseOutcome::Started;
}

rt::Awaitable<void> finish_browses_of_link_generations(ResponsePlanContext browses,
                                                       std::set<std::uint64_t> generations) {
  if (!browses.plans || generations.empty()) co_return;
  auto identities = browses.plans->plans.with([&](BrowsePlanMap& table) {
    std::set<p2p_transfer::LinkIdentity> closed;
    for (const auto& [key, plan] : table) {
      if (generations.contains(plan.responder.link)) closed.insert(plan.responder);
    }
    return closed;
  });
  if (!identities || identities->empty()) co_return;
  auto finishing = finish_browses_of_closed_links(std::move(browses), nullptr, std::move(*identities));
  co_await std::move(finishing);
}

}  // namespace korvane::linked_user_relay
