#include "open_nap_session/client_session/plain_session.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <openssl/rand.h>

#include <fmt/format.h>

#include "open_nap_session/client_session/client_session.hpp"
#include "open_nap_session/client_session/inbound_framing.hpp"

namespace korvane::open_nap_session {
namespace {

// The byte budget of a client's egress queue.
constexpr std::uint64_t kPlainSessionEgressLimit = 1024 * 1024;

std::string plain_session_ago_ms(const std::optional<SessionClock::time_point>& then, SessionClock::time_point now) {
  if (!then) return "-";
  const auto elapsed = now > *then ? now - *then : SessionClock::duration::zero();
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

template <class T>
std::string plain_session_or_dash(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : std::string("-");
}

std::array<std::uint8_t, 16> plain_session_uuid() {
  std::array<std::uint8_t, 16> id{};
  if (::RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) id.fill(0);
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

ClientAddress plain_session_client_address(const boost::asio::ip::tcp::endpoint& peer) {
  ClientAddress address;
  const auto ip = peer.address();
  if (ip.is_v4()) {
    address.ip.family = bans::IpAddress::Family::V4;
    const auto bytes = ip.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.ip.bytes.begin());
  } else {
    address.ip.family = bans::IpAddress::Family::V6;
    const auto bytes = ip.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.ip.bytes.begin());
  }
  address.port = peer.port();
  return address;
}

void plain_session_close(Stream& stream) {
  boost::system::error_code ignored;
  stream.shutdown(Stream::shutdown_both, ignored);
  stream.close(ignored);
}

}  // namespace

std::optional<std::string> abnormal_close_id(const SessionExitReason& reason) {
  using Kind = SessionExitReason::Kind;
  switch (reason.kind) {
    case Kind::Rejected:
      if (std::holds_alternative<WrongMessageType>(reason.rejection)) return "wrong-message-type";
      if (std::holds_alternative<MalformedLogin>(reason.rejection)) return "malformed-login";
      if (std::holds_alternative<Framing>(reason.rejection)) return "framing";
      return std::nullopt;
    case Kind::Backpressure: return "backpressure";
    case Kind::StatsPushFull: return "stats-push-full";
    case Kind::EventQueueClosed: return "event-queue-closed";
    case Kind::EventQueueFull: return "event-queue-full";
    case Kind::AuthenticationChannelClosed: return "authentication-channel-closed";
    case Kind::RegistryCleanupFailed: return "registry-cleanup-failed";
    case Kind::ShareCleanupFailed: return "share-cleanup-failed";
    case Kind::Io: return "io";
    case Kind::PeerClosed:
    case Kind::Shutdown:
    case Kind::GhostKill:
    case Kind::LoginTimeout:
    case Kind::RegisteredLoginRejected:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> abnormal_close_line(const SessionExitReason& reason, std::string_view label) {
  auto id = abnormal_close_id(reason);
  if (!id) return std::nullopt;
  std::string line = fmt::format("KORVANE_SESSION_CLOSED_ABNORMALLY {} reason={}", label, *id);
  if (const auto* wrong = std::get_if<WrongMessageType>(&reason.rejection); wrong && reason.kind == SessionExitReason::Kind::Rejected) {
    line += fmt::format(" message_type={}", wrong->message_type);
  }
  return line;
}

std::string session_end_line(const SessionEndFacts& facts, SessionClock::time_point now) {
  std::string line = fmt::format("KORVANE_SESSION_END user={} ip={} peer_port={} local_port={}", facts.user, facts.ip,
                                 facts.peer_port, plain_session_or_dash(facts.local_port));
  const std::string connected =
      facts.logged_in_at ? fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(
                                                 now > *facts.logged_in_at ? now - *facts.logged_in_at
                                                                           : SessionClock::duration::zero())
                                                 .count())
                         : std::string("-");
  line += fmt::format(" connected_seconds={}", connected);
  line += fmt::format(" last_received_message_type={} last_received_ago_ms={}",
                      facts.last_received ? fmt::format("{}", facts.last_received->type) : std::string("-"),
                      plain_session_ago_ms(facts.last_received ? std::optional(facts.last_received->at) : std::nullopt, now));
  line += fmt::format(" last_sent_message_type={} last_sent_ago_ms={} last_sent_payload_bytes={}",
                      facts.last_sent ? fmt::format("{}", facts.last_sent->type) : std::string("-"),
                      plain_session_ago_ms(facts.last_sent ? std::optional(facts.last_sent->at) : std::nullopt, now),
                      plain_session_or_dash(facts.last_sent_payload_bytes));
  line += fmt::format(" last_pong_ago_ms={}", plain_session_ago_ms(facts.last_pong, now));
  if (facts.ghost_ports) {
    line += fmt::format(" new_peer_port={} new_local_port={}", facts.ghost_ports->first, facts.ghost_ports->second);
  }
  line += fmt::format(" end={}", to_string(facts.reason));
  return line;
}

rt::Awaitable<SessionExitReason> run_plain_session(SessionHandOver hand_over, const ConnectionContext& context,
                                                   rt::mpsc::Sender<SessionCommand> commands) {
  auto decoder = protocol::new_frame_decoder(context.max_payload, context.buffer_limit);
  if (!decoder) {
    plain_session_close(hand_over.stream);
    co_return SessionExitReason::rejected(Framing{});
  }
  auto [answer_sender, answer_receiver] = rt::mpsc::bounded<LoginAnswer>(1);
  std::optional<rt::watch::Sender<bool>> shutdown_keeper;
  rt::watch::Receiver<bool> shutdown = [&] {
    if (context.shutdown) return *context.shutdown;
    auto [sender, receiver] = rt::watch::channel<bool>(false);
    shutdown_keeper.emplace(std::move(sender));
    return std::move(receiver);
  }();
  auto record = std::make_unique<SessionRecord>(std::move(hand_over.stream), std::move(*decoder),
                                                session_registry::create_client_egress(kPlainSessionEgressLimit),
                                                std::move(shutdown), std::move(commands), std::move(answer_receiver));
  record->shutdown_keeper = std::move(shutdown_keeper);
  record->peer = hand_over.peer;
  record->local = hand_over.local;
  record->client_address = plain_session_client_address(hand_over.peer);
  record->session_id = plain_session_uuid();
  record->reader = std::make_unique<SessionReader>(kSessionReadSize);
  record->spill_limit = context.buffer_limit;
  record->pre_read = std::move(hand_over.pre_read);
  record->login_deadline = hand_over.login_deadline;
  record->login_timeout = current_login_timeout(context);
  record->max_payload = context.max_payload;
  record->client_settings = context.client_settings;
  record->registry = context.registry;
  record->received_bytes = context.received_bytes;
  record->transmitted_bytes = context.transmitted_bytes;
  record->login_answer_sender.emplace(std::move(answer_sender));
  record->extensions = hand_over.extensions;
  record->hello_allowed = hand_over.hello_allowed;
  record->fingerprint_allowed = hand_over.fingerprint_allowed;

  const SessionExitReason reason = co_await client_session_plain(*record);

  if (record->registered) {
    if (auto line = abnormal_close_line(reason, session_log_context(*record))) write_session_line(*line);
  }
  if (record->identity && context.diagnostic_log) {
    SessionEndFacts facts;
    facts.user = record->identity->nickname;
    facts.ip = record->peer.address().to_string();
    facts.peer_port = record->peer.port();
    if (record->local) facts.local_port = record->local->port();
    facts.logged_in_at = record->logged_in_at;
    facts.last_received = record->last_frame;
    facts.last_pong = record->last_probe_answer;
    facts.reason = reason;
    const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    context.diagnostic_log(static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now.count(), 0)),
                           session_end_line(facts, SessionClock::now()));
  }
  plain_session_close(record->stream);
  co_return reason;
}

}  // namespace korvane::open_nap_session
