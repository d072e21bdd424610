#include "links/sessions/commit/initial_state_commit.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "links/persistence/linked_server_repository.hpp"
#include "links/sessions/commit/initial_state_batch.hpp"
#include "links/sessions/commit/ordered_account_exchange.hpp"
#include "links/sessions/commit/server_directory_updates.hpp"
#include "links/sessions/events/link_event_recording.hpp"
#include "links/sessions/frame_loop/broadcast_envelope.hpp"
#include "links/sessions/frame_loop/live_user_messages.hpp"
#include "links/sessions/frame_loop/remote_ban_fanout.hpp"
#include "links/sessions/publication/link_publication.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "links/sync/link_sync_rows.hpp"
#include "links/runtime/link_topology.hpp"
#include "links/runtime/pushed_state_broadcast.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "links/transport/link_server_messages.hpp"
#include "links/transport/link_text_codec.hpp"
#include "cp932.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using Clock = std::chrono::steady_clock;

void log_line(const transport::LinkLogSink& log, std::string_view line) {
  if (log) log(line);
}

// The aliases in the outbox of every other link still in its initial exchange, behind the
// servers its catch-up announces: the state it was sent named these servers before the commit
// gave them their aliases, so without these it would name them by host. Called with the
// link-state lock held, once the commit held.
void hold_aliases_for_forming_links(LinkState& state, const LinkFanout& aliases,
                                    const std::vector<std::string>& excluded) {
  for (auto& [name, session] : state.sessions) {
    if (!in_initial_exchange(session.state) || !session.outbound) continue;
    if (std::ranges::find(excluded, name) != excluded.end()) continue;
    for (const LinkFrame& frame : aliases.frames) append_link_outbox(session, frame);
  }
}

bool session_awaits_commit(const LinkState& state, const std::string& peer, LinkGeneration generation) {
  const auto found = state.sessions.find(peer);
  return found != state.sessions.end() && found->second.generation == generation &&
         found->second.state == LinkSessionState::AwaitingCommit;
}

// The hook's commit: a preview of the colliding names, then the batch checked against it. Every
// login and logout here moves the session registry on and so makes a preview stale: it is taken
// again at once for the first rounds, then a millisecond apart, until the commit's deadline, so
// that clients logging in without a pause do not end the link. A preview that finds a collision
// takes the user-sync lock into `hold` first, as a live record's does. `collided` gets the names
// of the preview the commit held to that the commit sends removals for: a login in progress here
// gave way to the peer's user, which stays.
rt::Awaitable<HookResult<AppliedLinkSync>> apply_batch(LinkRuntime& runtime, LinkSyncHook& hook, LinkSyncBatch batch,
                                                       LinkSessionRef link, Clock::time_point deadline,
                                                       std::vector<CollidingName>& collided, UserSyncHold& hold) {
  for (int round = 1;; ++round) {
    auto look = [&] { return hook.preview_sync_collisions(batch.users); };
    auto preview = co_await rt::run_in_place(std::move(look));
    if (!preview) co_return std::unexpected(preview.error());
    co_await hold_user_sync_for(runtime, *preview, hold);
    auto apply = [&] { return hook.apply_inbound_link_sync(std::move(batch), *preview, link, deadline); };
    auto applied = co_await rt::run_in_place(std::move(apply));
    if (!applied) co_return std::unexpected(applied.error());
    if (auto* done = std::get_if<AppliedLinkSync>(&*applied)) {
      collided = std::move(preview->collisions);
      std::erase_if(collided, [](const CollidingName& name) { return name.kind == CollisionKind::LocalLogin; });
      co_return std::move(*done);
    }
    batch = std::move(std::get<StaleLinkSync>(*applied).batch);
    if (Clock::now() >= deadline) break;
    if (round >= kCommitPreviewRounds) co_await rt::sleep(kStalePreviewPause);
  }
  co_return std::unexpected(hook_error::kPreviewStale);
}

class InitialCommit {
 public:
  InitialCommit(const InitialCommitContext& context, InitialCommitRequest& request)
      : context_(context), runtime_(*context.runtime), request_(request), intake_(request.intake),
        log_(request.settings.log) {}

  rt::Awaitable<bool> run() {
    std::shared_ptr<LinkSyncHook> hook = runtime_.sync_hook();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::optional<std::vector<server_link_persistence::LinkBanRecord>> received;
    if (intake_.ban_rows) {
      received.emplace();
      for (const auto& row : *intake_.ban_rows) received->push_back(to_link_ban_row(row));
    }
    BanScreening screening =
        co_await rt::run_in_place([&] { return screen_users(*hook, intake_, received, now, log_); });
    drop_banned(intake_, screening.banned);
    const std::map<std::string, std::int32_t> homes = home_link_ids(intake_);
    std::vector<std::pair<std::string, LinkFrame>> account_updates = account_update_frames();

    if (Clock::now() >= request_.deadline) co_return false;
    {
      auto state = co_await runtime_.link_state().lock();
      if (!session_awaits_commit(*state, context_.peer_name, context_.generation)) co_return false;
      peer_reads_orders_ = state->sessions.at(context_.peer_name).reads_ordered_changes;
    }
    if (peer_reads_orders_) {
      for (auto& [key, channel] : intake_.channel_definitions) channel.keep_ordered = true;
    }
    LinkSyncBatch batch = build_batch(intake_, context_.peer_name, request_.settings, std::move(received));
    batch.peer_reads_orders = peer_reads_orders_;
    const LinkSessionRef link{context_.generation, context_.peer_link_id};
    std::vector<CollidingName> collided;
    // Held from the apply until the collisions' removals are queued (see hold_user_sync_for).
    // Lock order: the user-sync lock before the link set-up lock.
    UserSyncHold serialized;
    auto applied =
        co_await apply_batch(runtime_, *hook, std::move(batch), link, request_.deadline, collided, serialized);
    if (!applied) {
      log_line(log_, "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=initial-sync-commit-" + std::string(applied.error()) +
                         "\n");
      co_return false;
    }
    auto displaced = co_await commit_topology(std::move(screening.messages));
    if (!displaced) co_return false;
    for (const LinkGeneration generation : *displaced) {
      co_await rt::run_in_place([&] { hook->drop_link_users(generation); });
    }
    co_await remove_collided_users(collided);
    serialized.reset();
    // The other links hear of the peer's servers first (commit_topology sent those), then of
    // its users, its channels and the channels its users are in.
    const std::set<std::string> kept_out = kept_out_users(screening.banned, collided);
    co_await pass_on_committed_users(kept_out);
    co_await pass_on_stored_accounts(std::move(account_updates), applied->stored_accounts);
    co_await pass_on_added_bans(applied->added_bans);
    co_await apply_channels(*hook);
    co_await apply_balances();
    co_await pass_on_channel_memberships(kept_out, homes);
    if (peer_reads_orders_) {
      co_await send_held_channel_settings(*hook);
      co_await send_held_user_bans();
    }
    co_await store_peer_alias();
    co_await project_link_statistics(runtime_, context_.generation, request_.statistics, request_.tag, true, log_);
    // The peer weighs the levels and passwords this server holds in the network's order against its own.
    if (peer_reads_orders_ && request_.settings.sync_registered) {
      co_await send_ordered_accounts(runtime_, context_.generation, log_);
    }
    co_return true;
  }

 private:
  // The directory, the topology and the session's state, all or nothing; the generations the
  // commit displaced.
  rt::Awaitable<std::optional<std::vector<LinkGeneration>>> commit_topology(std::vector<LinkFrame> ban_messages) {
    auto setup = co_await runtime_.setup_lock().lock();
    auto directory = co_await runtime_.directory().lock();
    LinkServerDirectory copy = *directory;
    std::string alias;
    std::uint8_t alias_flag = 0;
    if (intake_.peer_alias) std::tie(alias, alias_flag) = *intake_.peer_alias;
    if (!apply_server_alias(copy, context_.peer_name, context_.generation, context_.peer_link_id, std::move(alias),
                            alias_flag)) {
      co_return std::nullopt;
    }
    auto via = record_servers_via(copy, context_.peer_name, intake_.announced_servers);
    if (!via) co_return std::nullopt;
    std::vector<std::string> excluded{context_.peer_name};
    excluded.insert(excluded.end(), via->displaced.begin(), via->displaced.end());

    std::vector<LinkChangeItem> items;
    for (const auto& server : intake_.announced_servers) {
      auto message = transport::encode_server_announcement(server, transport::kLinkTextCp932);
      if (!message) co_return std::nullopt;
      items.push_back(LinkChangeItem{server, std::move(*message), server.link_id, context_.peer_link_id});
    }
    std::optional<PreparedLinkChange> change;
    {
      auto state = co_await runtime_.link_state().lock();
      change = prepare_link_change(copy, *state, excluded, items);
    }
    if (!change) co_return std::nullopt;
    std::vector<PendingTopologyEvent> events;
    for (auto& message : take_peer_catch_up(copy, context_.peer_name)) {
      events.push_back(PendingTopologyEvent{static_cast<std::uint32_t>(message.source_link_id),
                                            std::move(message.frame)});
    }

    std::optional<LinkFanout> ban_fanout;
    std::optional<LinkFanout> alias_fanout;
    std::vector<LinkDelivery> removal_outbox;
    std::expected<std::vector<LinkGeneration>, LinkInvariantBroken> displaced = std::vector<LinkGeneration>{};
    {
      auto state = co_await runtime_.link_state().lock();
      auto prepared = co_await prepare_topology(*state, std::move(events), via->displaced);
      if (!prepared) co_return std::nullopt;
      auto aliases = alias_messages(intake_, context_.peer_link_id, state->max_frame_length);
      if (!aliases) co_return std::nullopt;
      if (!aliases->empty()) {
        alias_fanout = prepare_link_fanout(*state, std::move(*aliases), excluded);
        if (!alias_fanout) co_return std::nullopt;
      }
      if (!ban_messages.empty()) {
        ban_fanout = prepare_remote_ban_fanout(*state, context_.own_link_id, context_.peer_name, context_.generation,
                                               std::move(ban_messages));
        if (!ban_fanout) co_return std::nullopt;
      }
      if (!commit_pending_topology_entries(*state, change->pending_entries)) co_return std::nullopt;
      displaced = commit_prepared_topology(*state, std::move(*prepared));
      if (!displaced) {
        log_line(log_, std::string(kLinkInvariantLine) + " " + std::string(displaced.error().what) + "\n");
        co_return std::nullopt;
      }
      *directory = std::move(copy);
      removal_outbox = removals_for_peer(*state);
      if (alias_fanout) hold_aliases_for_forming_links(*state, *alias_fanout, excluded);
      record_link_departures(*state, via->removed, LinkEndReason{LinkEndKind::Superseded, {}});
      for (auto& [host, parent] : servers_linked_through(intake_)) {
        record_link_event(runtime_, *state,
                          LinkTopologyEvent{.kind = LinkTopologyEventKind::linkThrough, .host = host,
                                            .parent_host = parent});
      }
    }
    deliver_link_fanout(std::move(change->fanout));
    if (alias_fanout) deliver_link_fanout(std::move(*alias_fanout));
    if (ban_fanout) deliver_link_fanout(std::move(*ban_fanout));
    flush_link_outbox(std::move(removal_outbox));
    co_return std::move(*displaced);
  }

  // The offline-message removals this server keeps that have not reached the peer or a server
  // behind it (one of them was down or cut off when the removal went out), each in an envelope
  // from this server for the peer alone; the peer passes them on. On the locked state, once the
  // peer's session is synchronized. Only a peer of this build takes them: a catch-up removal
  // names a mailbox whose user may be nobody the peer knows, and a peer of another dialect closes
  // the link on a removal from a user it does not know. The kept removals then wait for a link
  // of this build that reaches those servers.
  std::vector<LinkDelivery> removals_for_peer(LinkState& state) {
    const auto session = state.sessions.find(context_.peer_name);
    if (session == state.sessions.end() ||
        session->second.dialect != static_cast<std::uint8_t>(server_link_transport::LinkDialect::Korvane)) {
      return {};
    }
    std::set<std::string> joined{context_.peer_name};
    if (const auto behind = state.topology.names_by_peer.find(context_.peer_name);
        behind != state.topology.names_by_peer.end()) {
      joined.insert(behind->second.begin(), behind->second.end());
    }
    std::vector<LinkDelivery> outbox;
    for (const LinkFrame& removal : state.offline_removals.take_for(joined, LinkClock::now())) {
      auto copies = build_broadcast_towards(state, context_.own_link_id, removal, context_.peer_link_id,
                                            context_.generation);
      if (!copies) {
        log_line(log_, "KORVANE_SERVER_LINK_DEGRADED offline-removal-catch-up\n");
        continue;
      }
      std::ranges::move(*copies, std::back_inserter(outbox));
    }
    return outbox;
  }

  // On the locked state: the topology the commit installs, with the guards of the sessions it
  // changes; none when the session moved on or the peer's announcements do not fit.
  rt::Awaitable<std::optional<PreparedTopology>> prepare_topology(LinkState& state, std::vector<PendingTopologyEvent> events,
                                                                  const std::vector<std::string>& displaced_names) {
    if (!session_awaits_commit(state, context_.peer_name, context_.generation)) co_return std::nullopt;
    LinkSession& session = state.sessions.at(context_.peer_name);
    if (!session.outbound) co_return std::nullopt;
    for (const auto& event : events) {
      const bool pending = std::any_of(session.pending_topology.begin(), session.pending_topology.end(),
                                       [&](const PendingTopologyEntry& entry) {
                                         return entry.event_id == event.event_id && entry.event_frame == event.event_frame;
                                       });
      if (!pending) co_return std::nullopt;
    }
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    for (const auto& server : intake_.announced_servers) {
      ids.push_back(server.link_id);
      names.push_back(server.server_name);
    }
    LinkState scratch;
    scratch.topology = state.topology;
    if (!prepare_peer_topology(scratch, context_.peer_name, ids, names, displaced_names)) co_return std::nullopt;
    // The servers behind the peer are reached through it.
    for (const std::int32_t id : ids) {
      scratch.topology.server_name_by_link_id[id] = context_.peer_name;
      scratch.topology.link_ids_by_peer[context_.peer_name].insert(id);
    }
    std::vector<LinkOutboundSender> outbox_queues(session.outbox.size(), *session.outbound);
    LinkControlWriteGuard guard = co_await session.control->write();
    PreparedTopology prepared{.peer_name = context_.peer_name,
                              .events = std::move(events),
                              .outbox_queues = std::move(outbox_queues),
                              .released_pending_names = {},
                              .displaced = {},
                              .control_guard = std::move(guard),
                              .message_generation = context_.generation,
                              .topology = std::move(scratch.topology)};
    for (const auto& name : displaced_names) {
      if (name == context_.peer_name) continue;
      prepared.released_pending_names.push_back(name);
      const auto rival = state.sessions.find(name);
      if (rival == state.sessions.end() || rival->second.state == LinkSessionState::Displaced) continue;
      const LinkGeneration rival_generation = rival->second.generation;
      LinkControlWriteGuard rival_guard = co_await rival->second.control->write();
      prepared.displaced.push_back(LinkControlItem{name, std::move(rival_guard), rival_generation});
    }
    co_return prepared;
  }

  // A name the peer reports while another server already holds it, here or elsewhere, is kept
  // by neither here (a session of this server ends). The holders and every server that listed
  // either of them must hear it too, or each would go on showing the one it learnt first while
  // this server shows nobody (a split healing with the name taken on both sides). So the
  // removal goes to every link, the peer's included, and to those still in their initial
  // exchange once their own state is committed: the state this server sent them may have named
  // one of the two.
  rt::Awaitable<void> remove_collided_users(const std::vector<CollidingName>& collided) {
    std::vector<LinkDelivery> outbox;
    {
      auto state = co_await runtime_.link_state().lock();
      for (const auto& name : collided) {
        auto copies = build_broadcast_fanout_holding_forming(*state, context_.own_link_id,
                                                             collision_removal_frame(name.name), std::string(),
                                                             transport::LinkDialect::Korvane, false);
        if (!copies) {
          log_line(log_, "KORVANE_SERVER_LINK_DEGRADED initial-collision-removal\n");
          continue;
        }
        std::ranges::move(*copies, std::back_inserter(outbox));
      }
    }
    flush_link_outbox(std::move(outbox));
  }

  // The name keys of the users a local ban or a colliding name kept out here.
  static std::set<std::string> kept_out_users(const std::set<std::string>& banned,
                                              const std::vector<CollidingName>& collided) {
    std::set<std::string> kept_out = banned;
    for (const auto& name : collided) kept_out.insert(encoding::lowercase_chars(name.name));
    return kept_out;
  }

  // The users of the peer's state go on to the other links as they came, each in an envelope
  // from this server, except those kept out: at once to the synchronized links, and to those
  // still in their initial exchange after their own commit, since the state this server sent
  // them may have been read before these users were applied (a user they already have is only
  // updated there). The copies are made now rather than as the rows arrived, so that a link
  // that was forming then and is synchronized now gets them too. A later logout of one of these
  // users is handled after this and waits behind it in the same outbox.
  rt::Awaitable<void> pass_on_committed_users(const std::set<std::string>& kept_out) {
    std::vector<std::pair<std::string, LinkFrame>> rows = std::move(intake_.user_frames);
    intake_.user_frames.clear();
    std::erase_if(rows, [&](const auto& row) { return kept_out.contains(row.first); });
    co_await pass_on_rows(std::move(rows));
  }

  // Each account of the peer's list as the update (8020) the live flood of a registration sends,
  // keyed by name; made before the batch takes the rows. An account that cannot be put in one
  // is left out here: the store still takes it.
  std::vector<std::pair<std::string, LinkFrame>> account_update_frames() const {
    std::vector<std::pair<std::string, LinkFrame>> frames;
    if (!intake_.account_rows) return frames;
    frames.reserve(intake_.account_rows->size());
    for (const auto& row : *intake_.account_rows) {
      auto message = server_link_transport::encode_account_update(row);
      if (message) frames.emplace_back(encoding::lowercase_chars(row.name), std::move(*message));
    }
    return frames;
  }

  // The accounts this commit added or updated go on to the other links as a live registration
  // does, so that an account one side of the network learnt only in this link's state reaches the
  // whole network; one kept here as it was stored is not passed on, nor is anything sent back to
  // the peer.
  rt::Awaitable<void> pass_on_stored_accounts(std::vector<std::pair<std::string, LinkFrame>> updates,
                                              const std::vector<std::string>& stored) {
    const std::set<std::string> changed(stored.begin(), stored.end());
    std::erase_if(updates, [&](const auto& update) { return !changed.contains(update.first); });
    co_await pass_on_rows(std::move(updates));
  }

  // The bans this commit added go on to the other links as a ban set on a linked server does
  // (8021), so that a ban one side of the network learnt only in this link's state reaches the
  // whole network; one this server held already is not passed on, nor is anything sent back to
  // the peer. A ban that cannot be put in one is left out here: the store still took it.
  rt::Awaitable<void> pass_on_added_bans(const std::vector<server_link_persistence::LinkBanRecord>& added) {
    std::vector<std::pair<std::string, LinkFrame>> rows;
    rows.reserve(added.size());
    for (const auto& ban : added) {
      const server_link_transport::RemoteBanFields fields{
          .target = {.user = ban.username, .address = ban.ip_address},
          .admin = ban.admin,
          .banned_at = ban.banned_at,
          .expires_at = ban.expires_at,
          .reason = ban.reason};
      auto message = server_link_transport::encode_ban_row(fields, false);
      if (message) rows.emplace_back(std::string(), std::move(*message));
    }
    co_await pass_on_rows(std::move(rows));
  }

  // The rows as they came, each in an envelope from this server, at once for the synchronized
  // links and in the outbox of those still in their initial exchange.
  rt::Awaitable<void> pass_on_rows(std::vector<std::pair<std::string, LinkFrame>> rows) {
    if (rows.empty()) co_return;
    std::vector<LinkDelivery> outbox;
    {
      auto state = co_await runtime_.link_state().lock();
      for (const auto& [key, frame] : rows) {
        auto copies = build_broadcast_fanout_holding_forming(*state, context_.own_link_id, frame, context_.peer_name,
                                                             request_.settings.dialect,
                                                             request_.settings.sync_registered);
        if (copies) std::ranges::move(*copies, std::back_inserter(outbox));
      }
    }
    flush_link_outbox(std::move(outbox));
  }

  // The peer's channel definitions are applied here; those of the channels this commit made
  // (here, or with the state the hook applied, which makes the channels it defines before their
  // members join) go on to the other links as its users did, behind them and ahead of the joins
  // into them: a link that learnt such a channel from a join alone would make it with default
  // settings. A link that already has the channel takes the definition there as an update. A
  // channel this server had before keeps its definition to itself, as one known here does while
  // the link is up.
  rt::Awaitable<void> apply_channels(LinkSyncHook& hook) {
    std::set<std::string> made;
    for (const auto& key : intake_.channel_order) {
      const auto definition = linked_channel_definition(intake_.channel_definitions.at(key));
      auto applied = co_await rt::run_in_place([&] {
        auto created = hook.apply_inbound_channel_definition(context_.generation, definition);
        if (!created || *created) return created;
        return hook.channel_defined_by_link(context_.generation, definition.name);
      });
      if (applied && *applied) made.insert(key);
    }
    std::vector<std::pair<std::string, LinkFrame>> rows = std::move(intake_.channel_frames);
    intake_.channel_frames.clear();
    std::erase_if(rows, [&](const auto& row) { return !made.contains(row.first); });
    co_await pass_on_rows(std::move(rows));
  }

  // Each channel setting held here with its order goes to a peer that reads orders once its
  // state is in: the peer settles it as it settles a live change, tells its members of what it
  // changed and passes it on, so that both sides of a split that heals end with the later one.
  rt::Awaitable<void> send_held_channel_settings(LinkSyncHook& hook) {
    auto settings = co_await rt::run_in_place([&] { return hook.held_channel_settings(); });
    if (!settings) co_return;
    co_await send_to_peer(std::move(*settings));
  }

  // Likewise each user ban target whose last change here kept its order: the ban while it stands,
  // the unban once it was lifted, so that a ban one side lifted during a split is not put back by
  // the other side's copy (which the exchange leaves for these), and the later change stands.
  rt::Awaitable<void> send_held_user_bans() {
    // Taken here, not passed in: a shared pointer copied into a coroutine's frame as an argument
    // is a g++ 12 trap.
    std::shared_ptr<LinkSyncHook> hook = runtime_.sync_hook();
    if (!hook) co_return;
    auto read = [hook] { return hook->held_user_bans(); };
    std::optional<HookResult<std::vector<protocol::WireMessage>>> bans;
    try {
      bans.emplace(co_await rt::run_blocking(std::move(read)));
    } catch (const std::exception&) {
      bans.reset();
    }
    if (!bans || !*bans) {
      log_line(log_, "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=held-user-bans-read\n");
      co_return;
    }
    co_await send_to_peer(std::move(**bans));
  }

  // Frames for the peer alone, each in an envelope from this server that the peer passes on.
  rt::Awaitable<void> send_to_peer(std::vector<protocol::WireMessage> frames) {
    if (frames.empty()) co_return;
    std::vector<LinkDelivery> outbox;
    {
      auto state = co_await runtime_.link_state().lock();
      for (auto& frame : frames) {
        auto copies = prepare_link_envelope(*state, static_cast<std::uint32_t>(context_.own_link_id), std::move(frame),
                                            context_.peer_link_id, context_.generation);
        if (copies) std::ranges::move(*copies, std::back_inserter(outbox));
      }
    }
    flush_link_outbox(std::move(outbox));
  }

  rt::Awaitable<void> apply_balances() {
    for (auto& row : intake_.balance_rows) {
      co_await apply_linked_balance_owner(runtime_, context_.generation, std::move(row), log_);
    }
  }

  // The channel memberships of the state's users go on to the other links as the joins would
  // have travelled had they been made while the link was up: in envelopes from the member's home
  // server, with the operator and voice marks the state carried. Those links heard of the users
  // only from this server, so without these they would never list them as members. A link still
  // in its initial exchange gets them after its commit, behind the users they name (one it
  // already lists as a member there is left as it is). Members kept out here, or not users of
  // this state, are left out.
  rt::Awaitable<void> pass_on_channel_memberships(const std::set<std::string>& kept_out,
                                                  const std::map<std::string, std::int32_t>& homes) {
    std::vector<std::pair<std::int32_t, LinkFrame>> messages;
    for (const auto& key : intake_.channel_order) {
      auto channel = encoding::encode_cp932_text(intake_.channel_definitions.at(key).name);
      if (!channel) continue;
      for (const auto& member : intake_.channel_members[key]) {
        const auto home = homes.find(encoding::lowercase_chars(member));
        if (home == homes.end() || kept_out.contains(home->first)) continue;
        auto name = encoding::encode_cp932_text(member);
        if (!name) continue;
        auto frames = transport::encode_channel_membership_flood(
            true, *name, *channel, home->second, holds_channel_role(intake_.operator_records, key, member),
            holds_channel_role(intake_.voice_records, key, member));
        if (!frames) {
          log_line(log_, "KORVANE_SERVER_LINK_DEGRADED initial-channel-member-encode\n");
          continue;
        }
        for (auto& frame : *frames) messages.emplace_back(home->second, std::move(frame));
      }
    }
    if (messages.empty()) co_return;
    std::vector<LinkDelivery> outbox;
    {
      auto state = co_await runtime_.link_state().lock();
      for (const auto& [origin, frame] : messages) {
        auto copies = build_broadcast_fanout_holding_forming(*state, origin, frame, context_.peer_name,
                                                             transport::LinkDialect::Korvane, false);
        if (!copies) {
          log_line(log_, "KORVANE_SERVER_LINK_DEGRADED initial-channel-member-fanout\n");
          continue;
        }
        for (auto& copy : *copies) outbox.push_back(std::move(copy));
      }
    }
    flush_link_outbox(std::move(outbox));
  }

  // The peer's own alias is kept for its configured row only once the commit applied it.
  rt::Awaitable<void> store_peer_alias() {
    if (!intake_.peer_alias) co_return;
    std::string alias = intake_.peer_alias->first;
    co_await store_configured_peer_alias(runtime_, context_.peer_name, std::move(alias));
  }

  const InitialCommitContext& context_;
  LinkRuntime& runtime_;
  InitialCommitRequest& request_;
  InitialStateIntake& intake_;
  const transport::LinkLogSink& log_;
  bool peer_reads_orders_ = false;
};

}  // namespace

InitialStateCommit initial_state_commit(InitialCommitContext context) {
  return [context = std::move(context)](InitialCommitRequest request) -> rt::Awaitable<bool> {
    InitialCommit commit(context, request);
    co_return co_await commit.run();
  };
}

rt::Awaitable<void> store_configured_peer_alias(LinkRuntime& runtime, const std::string& peer_name, std::string alias) {
  if (!runtime.database()) co_return;
  const auto& links = runtime.configured_links();
  const auto row = std::find_if(links.begin(), links.end(), [&](const server_link_persistence::LinkTarget& target) {
    return target.endpoint == peer_name;
  });
  if (row == links.end()) co_return;
  server_link_persistence::LinkedServerRepository repository{*runtime.database(), nullptr};
  // Named first: a temporary that owns state does not reach a coroutine's frame safely with g++ 12.
  auto store = [repository, host = row->hostname, alias = std::move(alias)] {
    server_link_persistence::store_linked_server_alias(repository, host, alias);
  };
  co_await rt::run_blocking(std::move(store));
}

rt::Awaitable<void> project_link_statistics(LinkRuntime& runtime, LinkGeneration generation, const LinkFrame& frame,
                                            const LinkFrameTag& tag, bool committing,
                                            const transport::LinkLogSink& log) {
  auto stats = transport::decode_server_stats(frame, transport::kLinkTextCp932);
  if (!stats) co_return;
  bool served = false;
  {
    auto setup = co_await runtime.setup_lock().lock();
    auto state = co_await runtime.link_state().lock();
    const LinkSession* session = serving_session(*state, tag.link_id);
    served = session != nullptr && session->generation == generation;
  }
  std::shared_ptr<LinkSyncHook> hook = runtime.sync_hook();
  bool projected = false;
  if (served) {
    // Named first: a co_await inside a condition is a g++ 12 trap.
    auto project = [&] { return hook->project_inbound_stats(tag.link_id, generation, *stats, committing).has_value(); };
    projected = co_await rt::run_in_place(std::move(project));
  }
  if (!projected) log_line(log, "KORVANE_SERVER_STATS_DEGRADED projection\n");
}

}  // namespace korvane::server_link
