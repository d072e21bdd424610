#include "guild/connection/guild_peer_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "ascii_case.hpp"
#include "base/lock_rank/lock_rank.hpp"
#include "guild/connection/guild_accept_path.hpp"
#include "guild/connection/guild_message_dispatch.hpp"
#include "guild/connection/guild_peer_registry.hpp"
#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"
#include "guild/queue/guild_peer_io.hpp"
#include "guild/relay/guild_private_messages.hpp"
#include "guild/service/guild_connection_events.hpp"
#include "guild/service/guild_peer_sends.hpp"
#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_fields.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/movable_deadline.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::guild {
namespace {

namespace asio = boost::asio;

constexpr std::array<std::string_view, 5> kCapabilityNames{"Chat", "Im", "Browse", "Search", "Xfer"};

GuildDisconnectReason reason_now(std::string detail, GuildReasonSource source, std::uint8_t code) {
  return GuildDisconnectReason{std::move(detail), source, guild_unix_now(), code};
}

// A refused registration: one Refusal written straight to the socket, the sending side shut.
rt::Awaitable<void> refuse_directly(GuildSocket& socket, std::uint8_t code) {
  if (auto frame = frame_guild_message(Refusal{RefusalReason::of_code(code), ""})) {
    (void)co_await asio::async_write(socket, asio::buffer(frame->data(), frame->size()),
                                     asio::as_tuple(asio::use_awaitable));
  }
  boost::system::error_code ignored;
  socket.shutdown(GuildSocket::shutdown_send, ignored);
}

// The teardown's release of the query table: answered queries cancelled, relayed ones finished.
void release_guild_peer_connection(GuildService& service, const GuildPeerLink& link) {
  link_queries::SharedPendingRequests relayed;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    auto taken = link.queries->with([&](GuildQueryMaps& maps) { relayed = take_guild_query_table(maps); });
    if (!taken) service.write_line("KORVANE_GUILD_DEGRADED error_id=query-table-lock");
  }
  if (!relayed) return;
  std::vector<std::pair<std::uint32_t, GuildRelayedQuery>> waiting;
  (void)relayed->with([&](link_queries::PendingRequestTable& table) { waiting = table.take_all(); });
  for (auto& [id, query] : waiting) {
    (void)finish_relayed_answer(link, id, std::move(query), 0);
  }
}

void note_guild_peer_connected(const std::shared_ptr<GuildService>& service, const GuildPeerIdentity& identity,
                               rt::IoContextRef where) {
  recompute_reserved_name_fragments(*service);
  const std::optional<std::string> announced =
      identity.abbreviation == "-" ? std::nullopt : std::optional<std::string>(identity.abbreviation);
  (void)rt::spawn(where, store_guild_remote_abbreviation(service, identity.server_name, announced));
}

constexpr std::uint8_t kImCapability = 1;

// One frame read on the dropped connection; false once the peer has closed its side.
rt::Awaitable<bool> carry_frame(GuildService& service, const GuildPeerLink& dropped, const GuildInboundFrame& frame) {
  if (frame.type == kGuildRefusalType) co_return false;
  auto decoded = decode_guild_frame(frame.type, frame.payload);
  if (!decoded) co_return true;
  if (auto* failure = std::get_if<PrivateMessageFailure>(&*decoded)) {
    // Told to the sender here: nothing goes back to the peer.
    if (encoding::equal_ignoring_ascii_case(failure->srv, dropped.server_name)) {
      co_await apply_guild_private_message_failure(service, guild_peer_origin(dropped), std::move(*failure));
    }
    co_return true;
  }
  auto* message = std::get_if<PrivateMessage>(&*decoded);
  if (message == nullptr || !encoding::equal_ignoring_ascii_case(message->srv, dropped.server_name)) co_return true;
  // Read when the kept connection is in place: without one the peer has nowhere to be answered.
  auto kept = find_live_guild_connection(service, dropped.peer_key);
  if (!kept || std::ranges::find(kept->capabilities, kImCapability) == kept->capabilities.end()) co_return true;
  GuildPeerOrigin origin = guild_peer_origin(dropped);
  origin.generation = kept->generation;
  co_await apply_carried_guild_private_message(service, origin, kept->sender, std::move(*message));
  co_return true;
}

// A connection closed here as the duplicate of a crossing pair is read on until the peer's own
// close (its Refusal, the end of its stream, or the bound): each PrivateMessage the peer wrote
// before it learnt of the close is handled as if it came on the peer's kept connection and
// answered there, each PrivateMessageFailure told to its sender; the rest is left, as the kept
// connection carries the peer's state afresh.
rt::Awaitable<void> drain_guild_duplicate_connection(GuildService& service, const GuildPeerLink& dropped,
                                                     rt::mpsc::Receiver<GuildInboundItem>& inbound,
                                                     std::chrono::milliseconds bound) {
  auto stop = service.subscribe_stop();
  rt::MovableDeadline deadline{rt::Clock::now() + bound};
  while (!stop.borrow()) {
    auto woke = co_await rt::select_random(inbound.recv_branch(), deadline.reached_branch(), stop.changed_branch());
    if (woke.index() != 0) co_return;
    const std::optional<GuildInboundItem>& item = std::get<0>(woke);
    if (!item || !*item) co_return;
    if (!co_await carry_frame(service, dropped, **item)) co_return;
  }
}

// What the loop's wait gave.
enum class Woken : std::uint8_t { Frame, Timer, Close, Stop };

}  // namespace

std::string guild_capability_names(const std::vector<std::uint8_t>& capabilities) {
  std::string text = "[";
  for (const std::uint8_t number : capabilities) {
    if (text.size() > 1) text += ", ";
    text += number < kCapabilityNames.size() ? std::string(kCapabilityNames[number]) : std::to_string(number);
  }
  return text + "]";
}

std::optional<std::string> choose_guild_peer_abbreviation(GuildService& service, const GuildPeerIdentity& identity) {
  if (!is_valid_server_abbreviation(identity.abbreviation)) return std::nullopt;
  const std::string folded = encoding::lowercase_chars(identity.abbreviation);
  const GuildLocalIdentity local = read_guild_local_identity(service);
  if (!local.abbreviation.empty() && encoding::lowercase_chars(local.abbreviation) == folded) return std::nullopt;
  lock_rank::RankGuard rank{lock_rank::LockRank::GuildPeerTable};
  auto taken = service.peers().with([&](const GuildPeerTable& table) {
    return std::ranges::any_of(table.entries, [&](const auto& item) {
      const std::string& abbreviation = item.second.config.remote_abbreviation;
      return item.first != identity.peer_key && !abbreviation.empty() &&
             encoding::lowercase_chars(abbreviation) == folded;
    });
  });
  if (!taken || *taken) return std::nullopt;
  return identity.abbreviation;
}

rt::Awaitable<void> serve_guild_peer_connection(std::shared_ptr<GuildService> service, GuildStream stream,
                                                GuildPeerIdentity identity, GuildConnectionTimes times) {
  const auto where = co_await rt::current_executor;
  auto socket = std::make_shared<GuildSocket>(std::move(stream));
  GuildPeerQueue queue = new_guild_peer_queue();
  auto queries = std::make_shared<GuildQueryTable>();
  auto [close_sender, close] = rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt);

  // The registration builds the initial exchange, whose users' share counts come from the share
  // store: it runs on the blocking pool, not on this connection's io thread.
  GuildConnectionParts parts{queue.sender, std::move(close_sender), queries};
  auto registering = [&] { return register_guild_peer_connection(*service, identity, std::move(parts)); };
  auto registered = co_await rt::run_in_place(registering);
  if (!registered) {
    co_await refuse_directly(*socket, registered.error());
    const auto reason = reason_now("refused-at-registration", GuildReasonSource::Local, registered.error());
    record_guild_connection_event(*service, GuildConnectionEventKind::Refused, identity.server_name,
                                  identity.direction, reason);
    record_guild_peer_disconnect(*service, identity.peer_key, false, 0, reason);
    // The peer may have registered this connection on its side and written on it already.
    if (registered.error() == guild_reason_code(GuildReason::Duplicate)) {
      auto [refused_sender, refused_inbound] = rt::mpsc::bounded<GuildInboundItem>(kGuildInboundPlaces);
      auto refused_reader = rt::spawn_beside(where, run_guild_peer_reader(socket, std::move(refused_sender)));
      const GuildPeerLink refused{identity.peer_key, identity.server_name,
                                  choose_guild_peer_abbreviation(*service, identity), identity.capabilities, 0,
                                  queue.sender, queries};
      co_await drain_guild_duplicate_connection(*service, refused, refused_inbound, times.writer_grace);
      refused_reader.abort();
    }
    co_return;
  }
  const std::uint64_t generation = *registered;
  service->write_line(fmt::format("KORVANE_GUILD_CONNECTED peer={} direction={} capabilities={}", identity.server_name,
                                  identity.direction == GuildDirection::Inbound ? "Inbound" : "Outbound",
                                  guild_capability_names(identity.capabilities)));
  record_guild_connection_event(*service, GuildConnectionEventKind::Connected, identity.server_name,
                                identity.direction, std::nullopt);
  std::optional<GuildPeerLink> link(GuildPeerLink{identity.peer_key, identity.server_name,
                                                  choose_guild_peer_abbreviation(*service, identity),
                                                  identity.capabilities, generation, queue.sender, queries});
  note_guild_peer_connected(service, identity, where);
  std::vector<GuildRemoteUser> replaced = attach_guild_peer_presence(*service, guild_peer_origin(*link));
  co_await relay_guild_users_left_to_links(*service, std::move(replaced));

  const auto start = rt::Clock::now();
  auto last_sent = std::make_shared<GuildLastSent>(0);
  auto writer = rt::spawn_beside(where, run_guild_peer_writer(socket, std::move(queue.receiver), queue.budget, start,
                                                              last_sent));
  auto [inbound_sender, inbound] = rt::mpsc::bounded<GuildInboundItem>(kGuildInboundPlaces);
  // A private message that finds nothing of this connection in hand is handled by the reader on
  // its own turn, when it needs no wait: the hand-over to this task and its wake-up are saved.
  // Only where the reader runs on this task's strand, so that the two never run at once.
  auto shortcut = std::make_shared<GuildReaderShortcut>();
  using Strand = asio::strand<asio::io_context::executor_type>;
  if (where.target<Strand>() != nullptr) {
    shortcut->handle = [&service = *service, &link = *link](std::uint16_t type, std::string_view payload) {
      return handle_guild_private_message_now(service, link, type, payload);
    };
  }
  auto reader = rt::spawn_beside(where, run_guild_peer_reader(socket, std::move(inbound_sender), shortcut));
  std::optional<GuildPeerSender> own_sender(std::move(queue.sender));
  auto& last_received = shortcut->last_received;
  last_received = rt::Clock::now();
  auto stop = service->subscribe_stop();

  // The keepalive's one timer: each pass only moves its deadline (the next Ping, or the end of the
  // peer's silence, whichever comes first), so a busy connection starts and cancels no timer.
  rt::MovableDeadline keepalive{start + times.ping_interval};

  std::optional<GuildDisconnectReason> ended;
  if (stop.borrow()) {
    (void)queue_guild_message(*own_sender, Refusal{RefusalReason::of_code(1), ""});
    ended = reason_now("shutdown", GuildReasonSource::Local, 1);
  }
  while (!ended) {
    const auto ping_due = start + std::chrono::milliseconds(last_sent->load()) + times.ping_interval;
    const auto liveness = last_received + times.liveness_limit;
    keepalive.move_to(std::min(ping_due, liveness));
    std::optional<GuildInboundItem> item;
    Woken woken = Woken::Frame;
    // A frame already waiting, while no close, stop or timer is due, is taken without arming the
    // wait (the busy path); any of those due goes through the wait, which chooses among them.
    const bool nothing_else_due = !close.has_changed().value_or(true) && !stop.has_changed().value_or(true) &&
                                  rt::Clock::now() < std::min(ping_due, liveness);
    if (auto waiting = nothing_else_due ? inbound.try_recv() : std::unexpected(rt::TryRecvError::Empty)) {
      item = std::move(*waiting);
    } else {
      auto woke = co_await rt::select_random(inbound.recv_branch(), keepalive.reached_branch(),
                                             close.changed_branch(), stop.changed_branch());
      woken = static_cast<Woken>(woke.index());
      if (woke.index() == 0) item = std::move(std::get<0>(woke));
    }
    switch (woken) {
      case Woken::Frame: {
        if (!item || !*item) {
          ended = reason_now("connection-lost", GuildReasonSource::Network, 8);
          break;
        }
        last_received = rt::Clock::now();
        GuildInboundFrame frame = std::move(**item);
        if (frame.type != kGuildUserOnlineType && frame.type != kGuildSearchResultType) {
          ended = co_await handle_guild_message(*service, *link, frame.type, std::move(frame.payload));
          --shortcut->in_hand;
          break;
        }
        const std::uint16_t run_type = frame.type;
        // The frames of its kind already read behind this one are handled together: UserOnline
        // (an initial exchange is one long run of them) and SearchResult (a search's answer); the
        // first frame of another kind ends the run and is handled after it.
        std::vector<GuildInboundFrame> frames;
        frames.push_back(std::move(frame));
        bool lost = false;
        while (frames.back().type == run_type && frames.size() <= kGuildInboundPlaces) {
          auto more = inbound.try_recv();
          if (!more) break;
          if (!*more) {
            lost = true;
            break;
          }
          frames.push_back(std::move(**more));
        }
        // Each frame taken, the end of the stream too, was counted by the reader as handed on.
        const std::size_t taken = frames.size() + (lost ? 1 : 0);
        ended = co_await handle_guild_messages(*service, *link, std::move(frames));
        shortcut->in_hand -= taken;
        if (!ended && lost) ended = reason_now("connection-lost", GuildReasonSource::Network, 8);
        break;
      }
      case Woken::Timer: {
        // The reader may have taken frames itself since the deadline was set.
        const auto now = rt::Clock::now();
        if (now < last_received + times.liveness_limit && now < ping_due) break;
        if (now >= last_received + times.liveness_limit) {
          (void)queue_guild_message(*own_sender, Refusal{RefusalReason::of_code(8), ""});
          ended = reason_now("keepalive-timeout", GuildReasonSource::Local, 8);
          break;
        }
        if (!queue_guild_message(*own_sender, Ping{std::to_string(guild_unix_now())})) {
          ended = reason_now("send-queue-overflow", GuildReasonSource::Local, 9);
          break;
        }
        last_sent->store(guild_millis_since(start));
        break;
      }
      case Woken::Close: {
        const std::optional<GuildCloseRequest> request = close.borrow_and_update();
        const std::uint8_t code = request ? request->code : 1;
        (void)queue_guild_message(*own_sender, Refusal{RefusalReason::of_code(code), ""});
        ended = request ? reason_now(request->reason, GuildReasonSource::Local, code)
                        : reason_now("closed", GuildReasonSource::Local, 1);
        break;
      }
      case Woken::Stop: {
        (void)queue_guild_message(*own_sender, Refusal{RefusalReason::of_code(1), ""});
        ended = reason_now("shutdown", GuildReasonSource::Local, 1);
        break;
      }
    }
  }

  shortcut->handle = nullptr;
  const GuildDisconnectReason reason = std::move(*ended);
  const bool dropped_as_duplicate =
      reason.source == GuildReasonSource::Local && reason.code == guild_reason_code(GuildReason::Duplicate);
  service->write_line(fmt::format("KORVANE_GUILD_DISCONNECTED peer={} reason={} by={} detail={}", identity.server_name,
                                  reason.code, guild_reason_source_word(reason.source), guild_log_text(reason.detail)));
  record_guild_connection_event(*service, GuildConnectionEventKind::Disconnected, identity.server_name,
                                identity.direction, reason);
  record_guild_peer_disconnect(*service, identity.peer_key, true, generation, reason);
  release_guild_peer_connection(*service, *link);
  std::vector<GuildRemoteUser> departed = detach_guild_peer_presence(*service, guild_peer_origin(*link));
  co_await relay_guild_users_left_to_links(*service, std::move(departed));
  // Of two connections that crossed, this one lost: what the peer wrote on it before it read the
  // Refusal (its frames already read, and those still coming) goes over the kept one.
  if (dropped_as_duplicate) co_await drain_guild_duplicate_connection(*service, *link, inbound, times.writer_grace);
  link.reset();
  own_sender.reset();
  reader.abort();
  auto joined = co_await rt::timeout(times.writer_grace, writer.join());
  if (!joined) writer.abort();
}

}  // namespace korvane::guild
