#include "state/session_registry/operations/share_settle.hpp"

#include "rt/sync/oneshot.hpp"

namespace korvane::session_registry {

rt::Awaitable<bool> request_share_settle(std::shared_ptr<const SessionRegistry> registry, SessionHandle handle) {
  auto snapshot = registry->snapshot_session(handle);
  registry.reset();
  if (!snapshot || !*snapshot) co_return false;
  UserEgress egress = (*snapshot)->egress;
  snapshot = std::optional<SessionSnapshot>();  // nothing else of the session is kept while waiting

  auto [reply, answered] = rt::oneshot::channel<void>();
  auto budget = egress.byte_budget;
  auto permit = co_await reserve_egress_permit(std::move(egress));
  if (!permit) co_return false;
  send_user_egress_with_permit(std::move(*permit), budget, EgressMessage::share_settle_request(std::move(reply)));
  auto answer = co_await answered.recv();
  co_return answer.has_value();
}

}  // namespace korvane::session_registry
