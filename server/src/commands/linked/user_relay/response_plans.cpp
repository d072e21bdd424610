#include "commands/linked/user_relay/response_plans.hpp"

#include <tuple>
#include <utility>

#include "frame.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "rt/tasks/task.hpp"
#include "state/observability/process_figures/process_figures.hpp"

namespace korvane::linked_user_relay {
namespace {

using session_registry::DeliveryOutcome;
using PlanMap = std::map<std::string, ResponsePlan, std::less<>>;

void write_browse_line(const ResponsePlanContext& context, std::string_view error_id) {
  observability::write_line_or_stderr(context.write_line,
                                      "KORVANE_LINK_BROWSE_DEGRADED error_id=" + std::string(error_id));
}

bool requester_exists(const ResponsePlanContext& context, std::string_view key,
                      const session_registry::SessionHandle& handle) {
  return context.registry && context.registry->has_session_of_user(key, handle).value_or(false);
}

// Removes the plan when it still has the token and the handle.
void abandon_response_plan(const ResponsePlanContext& context, std::string_view key,
                           const session_registry::SessionHandle& handle, std::uint64_t token) {
  (void)context.plans->plans.with([&](PlanMap& plans) {
    const auto at = plans.find(key);
    if (at != plans.end() && at->second.token == token && at->second.handle == handle) plans.erase(at);
  });
}

}  // namespace

void register_response_plan(ResponsePlans& plans, std::string requester_key, ResponsePlan plan) {
  (void)plans.plans.with([&](PlanMap& table) { table.insert_or_assign(std::move(requester_key), std::move(plan)); });
}

std::optional<PreparedResponseEnd> prepare_response_end(const ResponsePlanContext& context, std::string_view requester,
                                                        const session_registry::SessionHandle& handle,
                                                        std::uint64_t token,
                                                        std::optional<protocol::WireMessage> end,
                                                        std::optional<std::string> error_id) {
  if (!context.plans) return std::nullopt;
  std::string key = encoding::lowercase_chars(requester);
  using Claim = std::optional<std::pair<session_registry::SessionSnapshot, protocol::WireMessage>>;
  auto claim = context.plans->plans.with([&](PlanMap& plans) -> Claim {
    const auto at = plans.find(key);
    if (at == plans.end() || at->second.handle != handle || at->second.token != token || at->second.finishing) {
      return std::nullopt;
    }
    return std::pair{at->second.requester, end ? std::move(*end) : at->second.end_message};
  });
  if (!claim || !*claim) return std::nullopt;
  auto& [snapshot, message] = **claim;
  auto frame = protocol::encode_frame_bytes(message.type, message.payload.view(), context.max_payload);
  if (!frame) {
    abandon_response_plan(context, key, handle, token);
    return std::nullopt;
  }
  auto claimed = context.plans->plans.with([&](PlanMap& plans) {
    const auto at = plans.find(key);
    if (at == plans.end() || at->second.token != token || at->second.finishing) return false;
    at->second.finishing = true;
    return true;
  });
  if (!claimed || !*claimed) return std::nullopt;
  return PreparedResponseEnd{std::move(snapshot), std::move(key), handle, std::move(*frame), token, std::move(error_id)};
}

rt::Awaitable<void> send_response_end(ResponsePlanContext context, PreparedResponseEnd prepared) {
  auto reserving = session_registry::reserve_egress_permit(prepared.requester.egress);
  std::optional<session_registry::EgressPermit> permit = co_await std::move(reserving);
  const bool exists = requester_exists(context, prepared.requester_key, prepared.handle);
  const auto& budget = prepared.requester.egress.byte_budget;
  auto removed = context.plans->plans.with([&](PlanMap& plans) {
    const auto at = plans.find(prepared.requester_key);
    if (at == plans.end() || at->second.token != prepared.token || !at->second.finishing) return false;
    plans.erase(at);
    // Sent under the same lock that refuses entries, so no entry can follow the end.
    if (permit && exists) {
      send_user_egress_with_permit(std::move(*permit), budget,
                                   session_registry::EgressMessage::one_frame(std::move(prepared.frame)));
    }
    return true;
  });
  if (removed && *removed && prepared.error_id) write_browse_line(context, *prepared.error_id);
}

rt::Awaitable<void> finish_response_plan(ResponsePlanContext context, std::string requester,
                                         session_registry::SessionHandle handle, std::uint64_t token,
                                         std::optional<protocol::WireMessage> end, std::optional<std::string> error_id) {
  auto prepared = prepare_response_end(context, requester, handle, token, std::move(end), std::move(error_id));
  if (!prepared) co_return;
  auto sending = send_response_end(std::move(context), std::move(*prepared));
  co_await std::move(sending);
}

rt::Awaitable<DeliveryOutcome> take_browse_answer(ResponsePlanContext context, std::string requester_key,
                                                  p2p_transfer::LinkIdentity source, protocol::WireMessage message) {
  if (!context.plans) co_return DeliveryOutcome::Undeliverable;
  using Found = std::tuple<session_registry::SessionSnapshot, session_registry::SessionHandle, std::uint64_t>;
  std::string_view missing = "response-plan-missing";
  auto found = context.plans->plans.with([&](PlanMap& plans) -> std::optional<Found> {
    const auto at = plans.find(requester_key);
    if (at == plans.end()) return std::nullopt;
    if (at->second.responder != source) {
      missing = "response-source-mismatch";
      return std::nullopt;
    }
    return Found{at->second.requester, at->second.handle, at->second.token};
  });
  if (!found || !*found) {
    write_browse_line(context, missing);
    co_return DeliveryOutcome::Undeliverable;
  }
  auto& [requester, handle, token] = **found;

  if (message.type == protocol::kBrowseEndType) {
    auto prepared = prepare_response_end(context, requester_key, handle, token, std::move(message), std::nullopt);
    if (!prepared) co_return DeliveryOutcome::Undeliverable;
    // The end may wait for queue space; the link goes on meanwhile.
    const rt::IoContextRef where = co_await rt::current_executor;
    auto ending = rt::spawn(where, send_response_end(std::move(context), std::move(*prepared)));
    (void)ending;  // dropping the handle leaves the task running
    co_return DeliveryOutcome::Delivered;
  }

  auto frame = protocol::encode_frame_bytes(message.type, message.payload.view(), context.max_payload);
  if (!frame) co_return DeliveryOutcome::EncodingFailed;
  auto permit = requester.egress.frame_sender.try_reserve();
  if (!permit) {
    write_browse_line(context, "response-client-queue-full");
    co_return DeliveryOutcome::Undeliverable;
  }
  const bool exists = requester_exists(context, requester_key, handle);
  const auto& budget = requester.egress.byte_budget;
  auto sent = context.plans->plans.with([&](PlanMap& plans) {
    const auto at = plans.find(requester_key);
    if (!exists || at == plans.end() || at->second.token != token || at->second.finishing ||
        at->second.responder != source) {
      return false;
    }
    send_user_egress_with_permit(std::move(*permit), budget,
                                 session_registry::EgressMessage::one_frame(std::move(*frame)));
    return true;
  });
  co_return sent && *sent ? DeliveryOutcome::Delivered : DeliveryOutcome::Undeliverable;
}

bool drop_response_plan_of_ended_session(const ResponsePlanContext& context, std::string_view requester,
                                         const session_registry::SessionHandle& handle) {
  if (!context.plans) return false;
  const std::string key = encoding::lowercase_chars(requester);
  auto dropped = context.plans->plans.with([&](PlanMap& plans) {
    const auto at = plans.find(key);
    if (at == plans.end() || at->second.handle != handle || at->second.finishing) return false;
    plans.erase(at);
    return true;
  });
  if (!dropped || !*dropped) return false;
  write_browse_line(context, "response-requester-cleanup");
  return true;
}

rt::Awaitable<void> finish_browses_of_closed_links(ResponsePlanContext context,
                                                   std::shared_ptr<p2p_transfer::LinkedBrowseWaits> console_routes,
                                                   std::set<p2p_transfer::LinkIdentity> closed) {
  if (console_routes) console_routes->end_waits_of_links(closed);
  if (!context.plans) co_return;
  using Open = std::tuple<std::string, session_registry::SessionHandle, std::uint64_t>;
  auto collected = context.plans->plans.with([&](PlanMap& plans) {
    std::vector<Open> open;
    for (const auto& [key, plan] : plans) {
      if (closed.contains(plan.responder)) open.emplace_back(key, plan.handle, plan.token);
    }
    return open;
  });
  if (!collected) co_return;
  for (auto& [key, handle, token] : *collected) {
    std::optional<std::string> error_id = "response-link-disconnected";
    auto finishing = finish_response_plan(context, key, handle, token, std::nullopt, std::move(error_id));
    co_await std::move(finishing);
  }
}

}  // namespace korvane::linked_user_relay
