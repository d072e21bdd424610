#include "guild/connection/guild_message_dispatch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ascii_case.hpp"
#include "base/lock_rank/lock_rank.hpp"
#include "guild/connection/guild_accept_path.hpp"
#include "guild/connection/guild_channel_dispatch.hpp"
#include "guild/connection/guild_cluster.hpp"
#include "guild/connection/guild_peer_registry.hpp"
#include "guild/connection/guild_transfer_dispatch.hpp"
#include "guild/handshake/guild_handshake_frames.hpp"
#include "guild/queries/guild_query_requests.hpp"
#include "guild/queue/guild_peer_io.hpp"
#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"
#include "guild/relay/guild_private_messages.hpp"
#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_fields.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint8_t kChat = 0, kIm = 1, kBrowse = 2, kSearch = 3;
constexpr std::uint16_t kGuildPrivateMessageType = 9030;

class Dispatch {
 public:
  Dispatch(GuildService& service, GuildPeerLink& link, std::uint16_t type, rt::IoContextRef where)
      : service_(service), link_(link), type_(type), where_(where) {}

  GuildDispatchOutcome operator()(const Hello&) { return report(GuildReportReason::NotAllowed); }
  GuildDispatchOutcome operator()(const HelloReply&) { return report(GuildReportReason::NotAllowed); }
  GuildDispatchOutcome operator()(const InitiatorProof&) { return report(GuildReportReason::NotAllowed); }
  GuildDispatchOutcome operator()(const AcceptorProof&) { return report(GuildReportReason::NotAllowed); }

  GuildDispatchOutcome operator()(const Ping& ping) {
    if (queue_guild_message(link_.sender, Pong{ping.cookie})) return std::nullopt;
    return GuildDisconnectReason{"send-queue-overflow", GuildReasonSource::Local, guild_unix_now(),
                                 guild_reason_code(GuildReason::Unavailable)};
  }
  GuildDispatchOutcome operator()(const Pong&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const Refusal& refusal) {
    return GuildDisconnectReason{refusal.description, GuildReasonSource::Remote, guild_unix_now(),
                                 refusal.reason.code()};
  }
  GuildDispatchOutcome operator()(const ErrorReport& error) {
    service_.write_line(fmt::format("KORVANE_GUILD_PEER_ERROR peer={} target_type={} reason={} detail={}",
                                    link_.server_name, error.target_type, error.reason, guild_log_text(error.detail)));
    return std::nullopt;
  }
  GuildDispatchOutcome operator()(const ServerList& list) {
    store_guild_peer_server_list(service_, link_.peer_key, link_.generation, list.servers);
    check_guild_same_cluster(service_);
    return std::nullopt;
  }

  // User announcements are applied before the visit (they wait for the account lookup).
  GuildDispatchOutcome operator()(const UserOnline&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const UserOffline&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const UserCount&) { return std::nullopt; }
  // Channel traffic is handled before the visit (it waits for the server links).
  GuildDispatchOutcome operator()(const ChannelJoin&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const ChannelPart&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const ChannelText&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const ChannelEmote&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const ChannelNotice&) { return std::nullopt; }
  // Private messages and their failures are handled before the visit (they wait for delivery).
  GuildDispatchOutcome operator()(const PrivateMessage&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const PrivateMessageFailure&) { return std::nullopt; }

  // A peer's query is answered by a task of its own; its result lines may follow later frames.
  GuildDispatchOutcome operator()(const BrowseRequest& request) {
    if (!allowed(kBrowse)) return report(GuildReportReason::NotAllowed);
    serve_guild_query_request(service_, query_connection(), where_, request);
    return std::nullopt;
  }
  GuildDispatchOutcome operator()(const SearchRequest& request) {
    if (!allowed(kSearch)) return report(GuildReportReason::NotAllowed);
    serve_guild_query_request(service_, query_connection(), where_, request);
    return std::nullopt;
  }
  GuildDispatchOutcome operator()(const BrowseEntry& entry) {
    if (!allowed(kBrowse)) return report(GuildReportReason::NotAllowed);
    std::optional<link_queries::GuildAnswerSink> sink;
    if (const auto relayed = guild_relayed_queries(link_)) {
      (void)relayed->with([&](link_queries::PendingRequestTable& table) {
        sink = table.sink_of(entry.request_id, link_queries::kGuildBrowseKind);
      });
    }
    if (!sink) return std::nullopt;
    // A waiter that is gone loses the entry; its end still comes.
    link_queries::GuildShareAnswer answer{
        .request = {link_.peer_key, link_.generation, entry.request_id},
        .kind = link_queries::GuildShareAnswer::Kind::BrowseEntry,
        .entry = {.nick = entry.entry.nick, .filename = entry.entry.filename, .info = entry.entry.info}};
    (void)sink->send(std::move(answer));
    return std::nullopt;
  }
  GuildDispatchOutcome operator()(const SearchResult& result) {
    if (!allowed(kSearch)) return report(GuildReportReason::NotAllowed);
    accept_guild_search_result(service_, query_connection(), result);
    return std::nullopt;
  }
  GuildDispatchOutcome operator()(const BrowseEnd& end) {
    if (!allowed(kBrowse)) return report(GuildReportReason::NotAllowed);
    (void)finish_relayed_query(link_, GuildQueryKind::Browse, end.request_id, end.count);
    return std::nullopt;
  }
  GuildDispatchOutcome operator()(const SearchEnd& end) {
    if (!allowed(kSearch)) return report(GuildReportReason::NotAllowed);
    (void)finish_relayed_query(link_, GuildQueryKind::Search, end.request_id, 0);
    return std::nullopt;
  }
  GuildDispatchOutcome operator()(const RequestCancel& cancel) {
    if (!allowed(kSearch) && !allowed(kBrowse)) return report(GuildReportReason::NotAllowed);
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    (void)link_.queries->with([&](GuildQueryMaps& maps) {
      auto found = maps.answering.find(cancel.request_id);
      if (found == maps.answering.end()) return;
      found->second.send(true);
      maps.answering.erase(found);
    });
    return std::nullopt;
  }

  // Transfers and relayed client messages are handled before the visit (they wait for delivery).
  GuildDispatchOutcome operator()(const TransferRequest&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const TransferAnswerAlternate&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const TransferAnswer&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const TransferRequestAlternate&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const TransferError&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const TransferFailure&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const RelayedMessage&) { return std::nullopt; }
  GuildDispatchOutcome operator()(const RelayFailure&) { return std::nullopt; }

 private:
  bool allowed(std::uint8_t capability) const {
    return std::ranges::find(link_.capabilities, capability) != link_.capabilities.end();
  }
  GuildDispatchOutcome gate(std::uint8_t capability) {
    if (!allowed(capability)) return report(GuildReportReason::NotAllowed);
    return std::nullopt;
  }
  GuildDispatchOutcome report(GuildReportReason reason) {
    (void)queue_guild_message(link_.sender, ErrorReport{type_, guild_report_code(reason), ""});
    return std::nullopt;
  }
  GuildQueryConnection query_connection() const {
    return GuildQueryConnection{guild_peer_origin(link_), link_.sender, link_.queries};
  }

  GuildService& service_;
  GuildPeerLink& link_;
  std::uint16_t type_;
  rt::IoContextRef where_;
};

// The sender server field of every type from 9008 on.
const std::string* sender_server(const GuildMessage& message) {
  return std::visit(
      [](const auto& record) -> const std::string* {
        if constexpr (requires { record.srv; }) {
          return &record.srv;
        } else {
          return nullptr;
        }
      },
      message);
}

}  // namespace

GuildPeerOrigin guild_peer_origin(const GuildPeerLink& link) {
  return GuildPeerOrigin{link.peer_key, link.server_name, link.abbreviation, link.generation};
}

bool finish_relayed_query(GuildPeerLink& link, GuildQueryKind kind, std::uint32_t request_id, std::uint32_t count) {
  std::optional<GuildRelayedQuery> finished;
  const auto relayed = guild_relayed_queries(link);
  if (relayed) {
    (void)relayed->with([&](link_queries::PendingRequestTable& table) {
      if (auto taken = table.take(request_id, static_cast<std::uint8_t>(kind))) finished = std::move(*taken);
    });
  }
  if (!finished) return false;
  return finish_relayed_answer(link, request_id, std::move(*finished), count);
}

bool finish_relayed_answer(const GuildPeerLink& link, std::uint32_t request_id, GuildRelayedQuery query,
                           std::uint32_t count) {
  using Kind = link_queries::GuildShareAnswer::Kind;
  link_queries::GuildShareAnswer end{.request = {link.peer_key, link.generation, request_id},
                                     .kind = query.kind == link_queries::kGuildBrowseKind ? Kind::BrowseEnd
                                                                                          : Kind::SearchEnd,
                                     .count = count};
  return query.sink.send(std::move(end)).has_value();
}

link_queries::SharedPendingRequests guild_relayed_queries(const GuildPeerLink& link) {
  link_queries::SharedPendingRequests relayed;
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  (void)link.queries->with([&](GuildQueryMaps& maps) { relayed = maps.relayed; });
  return relayed;
}

namespace {

// Whether a decoded frame goes further: false when it was answered with an ErrorReport (or is
// not a guild type).
bool guild_frame_accepted(const GuildPeerLink& link, std::uint16_t type,
                          const std::expected<GuildMessage, GuildFrameError>& decoded) {
  if (!decoded) {
    switch (decoded.error().kind) {
      case GuildFrameErrorKind::NotGuildType: return false;
      case GuildFrameErrorKind::UnknownType:
        (void)queue_guild_message(link.sender, ErrorReport{type, guild_report_code(GuildReportReason::NotAllowed), ""});
        return false;
      case GuildFrameErrorKind::Malformed:
        (void)queue_guild_message(link.sender, ErrorReport{type, guild_report_code(GuildReportReason::Malformed), ""});
        return false;
    }
  }
  if (type >= 9008) {
    const std::string* srv = sender_server(*decoded);
    if (srv == nullptr || !encoding::equal_ignoring_ascii_case(*srv, link.server_name)) {
      (void)queue_guild_message(link.sender, ErrorReport{type, guild_report_code(GuildReportReason::WrongServer), ""});
      return false;
    }
  }
  return true;
}

// The frame decoded and its sender server checked; none when it was answered with an
// ErrorReport (or is not a guild type) and goes no further.
std::optional<GuildMessage> accepted_guild_message(const GuildPeerLink& link, std::uint16_t type,
                                                   std::string_view payload) {
  auto decoded = decode_guild_frame(type, payload);
  if (!guild_frame_accepted(link, type, decoded)) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

void handle_guild_search_results(GuildService& service, GuildPeerLink& link, std::span<GuildInboundFrame> frames) {
  std::vector<SearchResult> run;
  run.reserve(frames.size());
  const GuildQueryConnection connection{guild_peer_origin(link), link.sender, link.queries};
  const bool allowed = std::ranges::find(link.capabilities, kSearch) != link.capabilities.end();
  for (GuildInboundFrame& frame : frames) {
    auto message = accepted_guild_message(link, frame.type, frame.payload);
    auto* result = message ? std::get_if<SearchResult>(&*message) : nullptr;
    if (result == nullptr) continue;  // answered with its ErrorReport
    if (!allowed) {
      (void)queue_guild_message(link.sender,
                                ErrorReport{frame.type, guild_report_code(GuildReportReason::NotAllowed), ""});
      continue;
    }
    run.push_back(std::move(*result));
  }
  accept_guild_search_results(service, connection, run);
}

rt::Awaitable<GuildDispatchOutcome> handle_guild_messages(GuildService& service, GuildPeerLink& link,
                                                          std::vector<GuildInboundFrame> frames) {
  const GuildPeerOrigin origin = guild_peer_origin(link);
  // ASCII case never makes a server name valid or invalid: with a link name that is not one, no
  // sender field can match it, and every UserOnline takes the path of a refused frame.
  const bool sender_checkable = is_valid_guild_server_name(link.server_name);
  std::vector<UserOnline> run;
  // Where the search results waiting to be handed over begin; none while it is the end.
  std::size_t results_from = frames.size();
  const auto hand_over_results = [&](std::size_t to) {
    if (results_from < to) {
      handle_guild_search_results(service, link, std::span(frames).subspan(results_from, to - results_from));
    }
    results_from = frames.size();
  };
  for (std::size_t index = 0; index < frames.size(); ++index) {
    auto& frame = frames[index];
    if (frame.type == kGuildSearchResultType) {
      if (!run.empty()) {
        co_await apply_guild_user_online_run(service, origin, std::move(run));
        run.clear();
      }
      if (results_from == frames.size()) results_from = index;
      continue;
    }
    hand_over_results(index);
    if (frame.type == kGuildUserOnlineType) {
      // A UserOnline refused here answers the peer now; the announcements before it do not
      // write to the peer, so the order the peer sees is kept.
      // The announcement is decoded straight into its slot of the run, which has room for every
      // frame left of this batch, its sender server compared in the payload and not kept (the
      // run's records are all of the link's server, and nothing after reads the field). Any other
      // outcome takes the slot back and is answered as for every frame, from the frame decoded
      // again.
      if (run.empty()) run.reserve(frames.size() - index);
      UserOnline& online = run.emplace_back();
      if (sender_checkable && decode_guild_user_online_of(frame.payload, link.server_name, online)) {
        ++link.announced;
      } else {
        run.pop_back();
        (void)guild_frame_accepted(link, frame.type, decode_guild_frame(frame.type, frame.payload));
      }
      continue;
    }
    if (!run.empty()) {
      co_await apply_guild_user_online_run(service, origin, std::move(run));
      run.clear();
    }
    auto outcome = co_await handle_guild_message(service, link, frame.type, std::move(frame.payload));
    if (outcome) co_return outcome;
  }
  hand_over_results(frames.size());
  if (!run.empty()) co_await apply_guild_user_online_run(service, origin, std::move(run));
  co_return std::nullopt;
}

rt::Awaitable<GuildDispatchOutcome> handle_guild_message(GuildService& service, GuildPeerLink& link,
                                                         std::uint16_t type, std::string payload) {
  auto accepted = accepted_guild_message(link, type, payload);
  if (!accepted) co_return std::nullopt;
  const GuildMessage& message = *accepted;
  if (const auto* online = std::get_if<UserOnline>(&message)) {
    ++link.announced;
    co_await apply_guild_user_online(service, guild_peer_origin(link), *online);
    co_return std::nullopt;
  }
  if (const auto* offline = std::get_if<UserOffline>(&message)) {
    std::vector<GuildRemoteUser> left;
    if (auto departed = apply_guild_user_offline(service, guild_peer_origin(link), *offline)) {
      left.push_back(std::move(*departed));
    }
    co_await relay_guild_users_left_to_links(service, std::move(left));
    co_return std::nullopt;
  }
  const bool im = std::ranges::find(link.capabilities, kIm) != link.capabilities.end();
  if (const auto* private_message = std::get_if<PrivateMessage>(&message)) {
    if (!im) {
      (void)queue_guild_message(link.sender, ErrorReport{type, guild_report_code(GuildReportReason::NotAllowed), ""});
    } else {
      co_await apply_guild_private_message(service, guild_peer_origin(link), link.sender, *private_message);
    }
    co_return std::nullopt;
  }
  if (const auto* failure = std::get_if<PrivateMessageFailure>(&message)) {
    if (!im) {
      (void)queue_guild_message(link.sender, ErrorReport{type, guild_report_code(GuildReportReason::NotAllowed), ""});
    } else {
      co_await apply_guild_private_message_failure(service, guild_peer_origin(link), *failure);
    }
    co_return std::nullopt;
  }
  if (const auto* count = std::get_if<UserCount>(&message)) {
    check_guild_user_count(service, guild_peer_origin(link), count->announced, link.announced);
    co_return std::nullopt;
  }
  const bool handled = co_await handle_guild_transfer_traffic(service, link, type, message);
  if (handled) co_return std::nullopt;
  const bool channel_handled = co_await handle_guild_channel_traffic(service, link, type, message);
  if (channel_handled) co_return std::nullopt;
  const rt::IoContextRef where = co_await rt::current_executor;
  co_return std::visit(Dispatch(service, link, type, where), message);
}

bool handle_guild_private_message_now(GuildService& service, const GuildPeerLink& link, std::uint16_t type,
                                      std::string_view payload) {
  if (type != kGuildPrivateMessageType) return false;
  if (std::ranges::find(link.capabilities, kIm) == link.capabilities.end()) return false;
  auto decoded = decode_guild_frame(type, payload);
  if (!decoded) return false;
  const auto* message = std::get_if<PrivateMessage>(&*decoded);
  if (message == nullptr || !encoding::equal_ignoring_ascii_case(message->srv, link.server_name)) return false;
  return apply_guild_private_message_now(service, guild_peer_origin(link), link.sender, *message);
}

}  // namespace korvane::guild
