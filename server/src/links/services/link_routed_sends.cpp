#include "links/services/link_routed_sends.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "cp932.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/runtime/pushed_state_broadcast.hpp"
#include "links/services/link_route_targets.hpp"
#include "links/transport/link_text_codec.hpp"
#include "messages/links/link_envelope.hpp"
#include "messages/links/server_ping.hpp"

namespace korvane::link_services {
namespace {

using server_link::LinkRuntime;
using server_link::LinkSession;
using server_link::LinkSessionState;
using server_link::LinkState;
using server_link::in_initial_exchange;

// The session serving the recipient, when it is synchronized and of the recipient's generation.
LinkSession* usable_session(LinkState& state, const LinkRecipient& recipient) {
  LinkSession* session = server_link::serving_session(state, recipient.link_id);
  if (session == nullptr || session->generation != recipient.generation ||
      session->state != LinkSessionState::Synchronized) {
    return nullptr;
  }
  return session;
}

// The session of the recipient's generation while its link still exchanges its initial state:
// the recipient came with the state the peer sent, and the route to the recipient's server is
// installed only at the commit. What is sent meanwhile waits in the session's outbox.
LinkSession* forming_session(LinkState& state, const LinkRecipient& recipient, std::string& peer) {
  for (auto& [name, session] : state.sessions) {
    if (session.generation != recipient.generation) continue;
    if (!in_initial_exchange(session.state) || !session.outbound) return nullptr;
    peer = name;
    return &session;
  }
  return nullptr;
}

// The text as a link of that text mode carries it: UTF-8 as it is, CP932 encoded; none for a
// mode not known yet or a text without a CP932 form.
std::optional<std::string> text_for_link(std::string_view text, std::uint8_t text_mode) {
  if (text_mode == server_link_transport::kLinkTextUtf8) return std::string(text);
  if (text_mode != server_link_transport::kLinkTextCp932) return std::nullopt;
  auto encoded = encoding::encode_cp932_text(text);
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

}  // namespace

rt::Awaitable<bool> deliver_to_remote_user(LinkRuntime& runtime, std::string nickname, LinkGeneration generation,
                                           std::int32_t link_id, protocol::WireMessage message) {
  if (!runtime.identity()) co_return false;
  auto state = co_await runtime.link_state().lock();
  const LinkRecipient recipient = resolve_recipient(*state, LinkRecipient{link_id, generation});
  std::string forming_peer;
  LinkSession* session = usable_session(*state, recipient);
  if (session == nullptr) session = forming_session(*state, recipient, forming_peer);
  if (session == nullptr) co_return false;
  auto name = text_for_link(nickname, session->text_mode);
  if (!name) co_return false;
  auto delivery = protocol::encode_link_user_message(*name, message, static_cast<std::size_t>(state->max_frame_length));
  if (!delivery) co_return false;
  if (forming_peer.empty()) co_return send_to_recipient(*state, recipient, runtime.own_link_id(), std::move(*delivery));
  // Held for the commit, as the route will carry it once installed.
  auto held = server_link::frame_for_route(*state, forming_peer, recipient.link_id,
                                           static_cast<std::uint32_t>(runtime.own_link_id()), std::move(*delivery));
  if (!held) co_return false;
  server_link::append_link_outbox(*session, std::move(*held));
  co_return true;
}

rt::Awaitable<LinkSendResult> ping_linked_servers(LinkRuntime& runtime, std::vector<LinkRecipient> targets,
                                                  std::uint32_t sent_time) {
  if (!runtime.identity()) co_return std::unexpected(LinkSendFailed{});
  const auto origin = static_cast<std::uint64_t>(static_cast<std::uint32_t>(runtime.own_link_id()));
  auto ping = protocol::encode_link_ping(origin, sent_time);
  if (!ping) co_return std::unexpected(LinkSendFailed{});
  auto state = co_await runtime.link_state().lock();
  bool failed = false;
  for (const LinkRecipient& target : targets) {
    if (!send_to_recipient(*state, target, runtime.own_link_id(), *ping)) failed = true;
  }
  if (failed) co_return std::unexpected(LinkSendFailed{});
  co_return targets.size();
}

rt::Awaitable<LinkSendResult> send_ping_all_request(LinkRuntime& runtime, std::vector<LinkRecipient> targets,
                                                    std::uint32_t sent_time, std::string user, std::string channel) {
  if (!runtime.identity()) co_return std::unexpected(LinkSendFailed{});
  const auto origin = static_cast<std::uint64_t>(static_cast<std::uint32_t>(runtime.own_link_id()));
  auto state = co_await runtime.link_state().lock();
  bool failed = false;
  for (const LinkRecipient& target : targets) {
    const LinkRecipient serving = resolve_recipient(*state, target);
    const LinkSession* session = usable_session(*state, serving);
    const std::uint8_t mode = session != nullptr && session->text_mode == server_link_transport::kLinkTextUtf8
                                  ? server_link_transport::kLinkTextUtf8
                                  : server_link_transport::kLinkTextCp932;
    auto user_text = text_for_link(user, mode);
    auto channel_text = text_for_link(channel, mode);
    std::optional<protocol::WireMessage> ping;
    if (user_text && channel_text) ping = protocol::encode_link_pingall(origin, sent_time, *user_text, *channel_text);
    if (!ping || !send_to_recipient(*state, serving, runtime.own_link_id(), std::move(*ping))) failed = true;
  }
  if (failed) co_return std::unexpected(LinkSendFailed{});
  co_return targets.size();
}

}  // namespace korvane::link_services
