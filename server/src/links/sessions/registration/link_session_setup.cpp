#include "links/sessions/registration/link_session_setup.hpp"

#include <utility>
#include <vector>

#include "links/runtime/link_transitions.hpp"
#include "links/transport/change_order.hpp"

namespace korvane::server_link {
namespace {

LinkSession* session_of(LinkState& state, const std::string& link_name, LinkGeneration generation) {
  const auto found = state.sessions.find(link_name);
  if (found == state.sessions.end() || found->second.generation != generation) return nullptr;
  return &found->second;
}

}  // namespace

bool set_session_text_mode(LinkState& state, const std::string& link_name, LinkGeneration generation,
                           std::uint8_t text_mode) {
  LinkSession* session = session_of(state, link_name, generation);
  if (session == nullptr) return false;
  session->text_mode = text_mode;
  return true;
}

bool set_session_dialect(LinkState& state, const std::string& link_name, LinkGeneration generation,
                         std::uint8_t dialect) {
  LinkSession* session = session_of(state, link_name, generation);
  if (session == nullptr) return false;
  session->dialect = dialect;
  return true;
}

bool set_session_change_order(LinkState& state, const std::string& link_name, LinkGeneration generation,
                              std::string_view peer_extra) {
  LinkSession* session = session_of(state, link_name, generation);
  if (session == nullptr) return false;
  session->reads_ordered_changes = server_link_transport::announces_change_order(peer_extra);
  return true;
}

rt::Awaitable<bool> start_session_initial_sync(LinkRuntime& runtime, const std::string& link_name,
                                               LinkGeneration generation) {
  auto state = co_await runtime.link_state().lock();
  LinkSession* session = session_of(*state, link_name, generation);
  if (session == nullptr || session->state != LinkSessionState::Registered) co_return false;
  const auto control = session->control;
  auto guard = co_await control->write();
  co_return mark_session_initial_sync(*state, LinkControlItem{link_name, std::move(guard), generation});
}

rt::Awaitable<void> refresh_link_sessions(LinkRuntime& runtime, const std::string& link_name,
                                          LinkGeneration generation) {
  auto state = co_await runtime.link_state().lock();
  LinkSession* session = session_of(*state, link_name, generation);
  if (session == nullptr || session->state == LinkSessionState::Displaced) co_return;
  const auto control = session->control;
  auto guard = co_await control->write();
  std::vector<LinkControlItem> items;
  items.push_back(LinkControlItem{link_name, std::move(guard), generation});
  (void)disconnect_link_sessions(*state, std::move(items));
}

}  // namespace korvane::server_link
