#include "links/sessions/frame_loop/link_serving.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "links/persistence/server_link_settings.hpp"
#include "links/sessions/commit/initial_state_commit.hpp"
#include "links/sessions/egress/asio_link_egress_stream.hpp"
#include "links/sessions/egress/link_session_writer.hpp"
#include "links/sessions/events/link_event_recording.hpp"
#include "links/sessions/frame_loop/asio_link_frame_source.hpp"
#include "links/sessions/initial_sync/link_initial_sync.hpp"
#include "links/sessions/publication/link_publication.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;

struct SyncSettings {
  bool sync_bans = false;
  bool sync_blocks = false;
};

// What the link settings say of the lists this server sends; neither when they cannot be read.
rt::Awaitable<SyncSettings> read_sync_settings(const LinkRuntime& runtime) {
  const auto& database = runtime.database();
  if (!database) co_return SyncSettings{};
  // Named first: a temporary that owns state does not reach a coroutine's frame safely with g++ 12.
  auto load = [database = *database] { return server_link_persistence::load_server_link_settings(database); };
  auto settings = co_await rt::run_blocking(std::move(load));
  if (!settings) co_return SyncSettings{};
  co_return SyncSettings{settings->sync_bans, settings->sync_blocks};
}

rt::Awaitable<void> report_untaken(LinkRuntime& runtime, std::string host) {
  LinkTopologyEvent untaken{.kind = LinkTopologyEventKind::linkUntaken, .host = std::move(host)};
  co_await report_link_event(runtime, std::move(untaken));
}

}  // namespace

std::string link_end_line(std::string_view host, std::optional<LinkCloseCode> code) {
  std::string line = "KORVANE_SERVER_LINK_ENDED host=" + transport::link_log_text(host);
  if (code) line += " close_code=" + std::to_string(static_cast<std::uint16_t>(*code));
  return line + "\n";
}

rt::Awaitable<LinkServingOutcome> serve_link_session(LinkServingInputs in, LinkSetupGuard setup,
                                                     LinkCleanupTicket& ticket) {
  using namespace boost::asio::experimental::awaitable_operators;
  LinkRuntime& runtime = *in.runtime;
  const std::shared_ptr<LinkSyncHook> hook = runtime.sync_hook();
  const LinkSyncLimits limits = hook->link_sync_limits();
  const SyncSettings settings = co_await read_sync_settings(runtime);

  std::optional<LinkSetupGuard> held(std::move(setup));
  {
    AsioLinkEgressStream stream(*in.socket);
    // Named first: a braced argument does not reach a coroutine's frame safely with g++ 12.
    LinkInitialSyncInputs sync{
        .sync_timeout = in.handshake_timeout,
        .runtime = &runtime,
        .writer = &stream,
        .peer_link_name = in.link_name,
        .generation = in.generation,
        .max_payload_length = static_cast<std::size_t>(in.max_frame_length),
        .shutdown = in.stop,
        .big_endian = in.big_endian,
        .accepted = in.accepted,
        .compress = in.compress,
        .peer_runs_korvane_server = in.peer_runs_korvane_server,
        .dialect = in.dialect,
        .options = {.frame_limit = limits.frame_limit,
                    .byte_limit = limits.byte_budget,
                    .sync_bans = settings.sync_bans,
                    .sync_registered = limits.registered_sync == 1,
                    .sync_blocks = settings.sync_blocks},
        .log = in.log};
    const LinkInitialSyncEnd sent = co_await link_initial_sync(std::move(sync));
    if (sent == LinkInitialSyncEnd::Shutdown) co_return LinkServingOutcome{LinkServingEnd::SyncStopped};
    if (sent != LinkInitialSyncEnd::Sent) {
      if (in.log) in.log(link_end_line(in.announcement.host, std::nullopt));
      // Mostly a caller that closed the link on reading this server's answer.
      if (in.accepted && sent == LinkInitialSyncEnd::Unsent) co_await report_untaken(runtime, in.announcement.host);
      co_return LinkServingOutcome{LinkServingEnd::SyncFailed};
    }
  }
  const std::string host = in.announcement.host;
  // Each awaited result is named before it is tested (a co_await inside a condition is a g++ 12 trap).
  const bool published =
      co_await publish_link(runtime, std::move(in.announcement), in.link_name, in.generation, runtime.own_link_id());
  if (!published) {
    if (in.log) in.log(link_end_line(host, std::nullopt));
    co_return LinkServingOutcome{LinkServingEnd::PublishFailed};
  }
  ticket.mark_published();
  held.reset();
  // "Linked" is told once the link is up: this server's initial state sent and the link
  // published. A dialed link's earlier steps have their own notices (trying, connected and
  // logging in). A caller may still refuse this server's answer (a dialler that finds it
  // renamed does): an accepted link is told only once the caller's first frame shows it took it.
  bool taken = !in.accepted;
  if (!in.accepted) {
    LinkTopologyEvent linked{.kind = LinkTopologyEventKind::linkOutbound, .host = host};
    co_await report_link_event(runtime, std::move(linked));
  }

  LinkServingOutcome outcome{LinkServingEnd::Ended};
  {
    // The writer lasts as long as the serving: dropping it closes the session's queue, so that
    // what is sent to the link from then on is refused instead of held for a peer that is gone.
    LinkEgressWriter writer(link_session_writer_parts(std::move(in.handles),
                                                      std::make_unique<AsioLinkEgressStream>(*in.socket),
                                                      LinkSessionWriterSettings{in.max_frame_length, in.big_endian,
                                                                                in.compress,
                                                                                runtime.byte_counters().sent}));
    AsioLinkFrameSource source(*in.socket);
    LinkFrameLoopInputs loop{
        .runtime = in.runtime,
        .peer_name = in.link_name,
        .generation = in.generation,
        .source = &source,
        .max_payload_length = in.max_frame_length,
        .initial_phase = in.handshake_timeout,
        .peer_link_id = in.peer_link_id,
        .own_link_id = runtime.own_link_id(),
        .big_endian_header = in.big_endian,
        .direction = in.accepted ? LinkDirection::Inbound : LinkDirection::Outbound,
        .dialect = in.dialect,
        .budget = {limits.frame_limit, limits.byte_budget, limits.registered_sync == 1},
        .commit = initial_state_commit(InitialCommitContext{in.runtime, in.link_name, in.generation,
                                                            in.peer_link_id, runtime.own_link_id()}),
        .taken = nullptr,
        .log = in.log};
    if (!taken) {
      // Not a coroutine: the event reaches report_link_event's own frame as an owned record.
      loop.taken = [&runtime, &taken, host]() -> rt::Awaitable<void> {
        taken = true;
        return report_link_event(runtime, LinkTopologyEvent{.kind = LinkTopologyEventKind::linkInbound, .host = host});
      };
    }

    bool peer_stopped_reading = false;
    if (in.stop.borrow()) {
      outcome.end = LinkServingEnd::Stopped;
    } else {
      auto ended =
          co_await (in.stop.changed() || serve_linked_server(std::move(loop)) || run_link_egress_writer(writer));
      if (ended.index() == 0) {
        outcome.end = LinkServingEnd::Stopped;
      } else if (ended.index() == 1) {
        outcome.close_code = std::get<1>(ended);
      } else {
        peer_stopped_reading = std::get<2>(ended) == LinkEgressEnd::Backpressure;
        if (auto line = link_egress_end_line(std::get<2>(ended), host); line && in.log) in.log(*line);
      }
    }
    // The connection ends with the serving, before the withdrawal, which may wait for the set-up
    // lock while another link sends its initial state. A peer that stopped reading is reset: after
    // a shutdown it would see its end only once the kernel had delivered every byte the connection
    // still held, at the pace of a window it shrank.
    if (peer_stopped_reading) {
      abort_link_socket(*in.socket);
    } else {
      close_link_socket(*in.socket);
    }
  }
  if (outcome.end == LinkServingEnd::Ended && in.log) in.log(link_end_line(host, outcome.close_code));
  // A link its caller never took was never told made: it is told as a call it closed, not as
  // a link that ended.
  const bool untaken = !taken && outcome.end == LinkServingEnd::Ended;
  if (untaken) co_await report_untaken(runtime, host);
  const LinkEndKind end_kind = outcome.end == LinkServingEnd::Stopped ? LinkEndKind::Shutdown
                               : untaken                              ? LinkEndKind::Untaken
                                                                      : LinkEndKind::Ended;
  const LinkEndReason reason{end_kind, {}};
  const bool withdrawn = co_await withdraw_link(runtime, in.link_name, in.generation, reason);
  if (withdrawn) ticket.mark_withdrawn();
  // Every user the link brought leaves with it, once no link lock is held.
  co_await rt::run_in_place([&] { hook->drop_link_users(in.generation); });
  co_return outcome;
}

}  // namespace korvane::server_link
