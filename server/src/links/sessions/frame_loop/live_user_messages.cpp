#include "links/sessions/frame_loop/live_user_messages.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "links/sessions/frame_loop/broadcast_envelope.hpp"
#include "links/sessions/frame_loop/remote_ban_fanout.hpp"
#include "links/sessions/publication/link_publication.hpp"
#include "links/sync/link_sync_hook.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "links/transport/link_server_messages.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/yield.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;

void log_user_hook_error(const LiveLinkContext& context, LinkSyncErrorId error) {
  log_line(context, "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=remote-user-" + std::string(error) + "\n");
}

std::int64_t ban_check_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

IncomingUserRecord incoming_user(transport::UserRecordMessage record) {
  return IncomingUserRecord{std::move(record), {}, 0};
}

// Step one: a user the link already owns is an update of what it reported before, projected as
// it is; none when the record is to be checked as a newcomer.
rt::Awaitable<std::optional<RemoteUserCheck>> project_owned_user(const LiveLinkContext& context, LinkSyncHook& hook,
                                                                 IncomingUserRecord& record) {
  const std::string name = record.user.name;
  auto ask = [&] { return hook.remote_user_owned_by(context.generation, name); };
  const HookResult<bool> owned = co_await rt::run_in_place(std::move(ask));
  if (!owned) {
    log_user_hook_error(context, owned.error());
    co_return RemoteUserCheck::Refused;
  }
  if (!*owned) co_return std::nullopt;
  const LinkSessionRef link{context.generation, context.peer_link_id};
  auto put = [&] { return hook.upsert_remote_user(name, link, std::move(record)); };
  const auto upserted = co_await rt::run_in_place(std::move(put));
  // A previous credential still held elsewhere is only not wiped yet: the new entry is in place.
  if (!upserted && upserted.error() != hook_error::kSecretShared) {
    log_user_hook_error(context, upserted.error());
    co_return RemoteUserCheck::Refused;
  }
  co_return RemoteUserCheck::Accepted;
}

// Step two, for users and leeches: a local ban that matches sends the removal and the ban row
// to the whole network, the link the user came through included.
rt::Awaitable<std::optional<RemoteUserCheck>> refuse_banned_user(const LiveLinkContext& context, LinkSyncHook& hook,
                                                                 const transport::UserRecordMessage& user) {
  if (user.level < 0 || user.level > 1) co_return std::nullopt;
  const std::string address = ban_address_text(user);
  const std::int64_t now = ban_check_seconds();
  auto lookup = [&] { return hook.find_inbound_ban(user.name, address, now, std::nullopt); };
  const auto ban = co_await rt::run_in_place(std::move(lookup));
  if (!ban) {
    log_line(context, "KORVANE_SERVER_LINK_DEGRADED remote-ban-lookup\n");
    co_return std::nullopt;
  }
  if (!*ban) co_return std::nullopt;
  auto frames = encode_inbound_ban_frames(user.name, **ban);
  if (!frames) {
    log_line(context, "KORVANE_SERVER_LINK_DEGRADED remote-ban-encode\n");
    co_return RemoteUserCheck::Banned;
  }
  std::vector<LinkFrame> messages;
  messages.push_back(std::move(frames->first));
  messages.push_back(std::move(frames->second));
  std::optional<LinkFanout> fanout;
  {
    auto state = co_await context.runtime.link_state().lock();
    fanout = prepare_remote_ban_fanout(*state, context.own_link_id, context.peer, context.generation,
                                       std::move(messages));
  }
  if (!fanout) {
    log_line(context, "KORVANE_SERVER_LINK_DEGRADED remote-ban-broadcast\n");
    co_return RemoteUserCheck::Banned;
  }
  deliver_link_fanout(std::move(*fanout));
  co_return RemoteUserCheck::Banned;
}

// The removal of the colliding name, to be sent to the network once the collision is settled.
rt::Awaitable<std::optional<std::vector<LinkDelivery>>> prepare_collision_removal(const LiveLinkContext& context,
                                                                                  const std::string& name) {
  auto state = co_await context.runtime.link_state().lock();
  co_return prepare_link_broadcast(*state, static_cast<std::uint32_t>(context.own_link_id),
                                   collision_removal_frame(name));
}

// Whether the hook's report names exactly the one collision the preview found.
bool report_matches(const CollisionPreview& preview, const AppliedUserSync& applied) {
  if (preview.collisions.size() != 1 || applied.affected.size() != 1) return false;
  const CollidingName& found = preview.collisions.front();
  const CollidingName& reported = applied.affected.front();
  return found.kind == reported.kind &&
         encoding::lowercase_chars(found.name) == encoding::lowercase_chars(reported.name);
}

// Step three: the record against the names held here, taken again while the answer is stale.
rt::Awaitable<RemoteUserCheck> settle_collisions(const LiveLinkContext& context, LinkSyncHook& hook,
                                                 IncomingUserRecord record) {
  const LinkSessionRef link{context.generation, context.peer_link_id};
  for (int round = 0; round < kRemoteUserCollisionRounds; ++round) {
    auto preview = hook.preview_sync_collisions(std::span(&record, 1));
    if (!preview) {
      log_user_hook_error(context, preview.error());
      co_return RemoteUserCheck::Refused;
    }
    std::optional<std::vector<LinkDelivery>> removal;
    UserSyncHold serialized;
    co_await hold_user_sync_for(context.runtime, *preview, serialized);
    if (serialized) {
      removal = co_await prepare_collision_removal(context, record.user.name);
      if (!removal) co_return RemoteUserCheck::Refused;
    }
    auto apply = [&] { return hook.apply_inbound_user_sync(*preview, link, std::move(record)); };
    auto outcome = co_await rt::run_in_place(std::move(apply));
    if (!outcome) {
      log_user_hook_error(context, outcome.error());
      co_return RemoteUserCheck::Refused;
    }
    if (auto* stale = std::get_if<StaleUserSync>(&*outcome)) {
      record = std::move(stale->user);
      co_await rt::yield_now();
      continue;
    }
    const auto& applied = std::get<AppliedUserSync>(*outcome);
    if (applied.kind == UserSyncKind::Added || applied.affected.empty()) co_return RemoteUserCheck::Accepted;
    if (!report_matches(*preview, applied)) co_return RemoteUserCheck::Refused;
    if (removal) flush_link_outbox(std::move(*removal));
    co_return RemoteUserCheck::Accepted;
  }
  log_line(context, "KORVANE_SERVER_LINK_DEGRADED remote-user-collision-loop\n");
  co_return RemoteUserCheck::Refused;
}

rt::Awaitable<bool> routed_through_peer(const LiveLinkContext& context, std::int32_t link_id) {
  auto state = co_await context.runtime.link_state().lock();
  co_return route_leads_to(*state, link_id, context.peer);
}

}  // namespace

rt::Awaitable<void> hold_user_sync_for(LinkRuntime& runtime, const CollisionPreview& preview, UserSyncHold& hold) {
  if (hold || preview.collisions.empty()) co_return;
  hold.emplace(co_await runtime.user_sync_lock().lock());
}

LinkFrame collision_removal_frame(const std::string& name) {
  return LinkFrame{kUserRemovalType, protocol::Bytes::from_string(std::string(name))};
}

rt::Awaitable<RemoteUserCheck> check_remote_user(const LiveLinkContext& context, transport::UserRecordMessage record) {
  std::shared_ptr<LinkSyncHook> hook = context.runtime.sync_hook();
  IncomingUserRecord user = incoming_user(std::move(record));
  if (auto projected = co_await project_owned_user(context, *hook, user)) co_return *projected;
  if (auto banned = co_await refuse_banned_user(context, *hook, user.user)) co_return *banned;
  co_return co_await settle_collisions(context, *hook, std::move(user));
}

rt::Awaitable<void> apply_linked_balance_owner(LinkRuntime& runtime, LinkGeneration generation, IntakeBalanceRow row,
                                               const transport::LinkLogSink& log) {
  std::shared_ptr<LinkSyncHook> hook = runtime.sync_hook();
  auto settle = [&] {
    auto owned = hook->remote_user_owned_by(generation, row.name);
    if (!owned) {
      if (log) log("KORVANE_POINTS_DEGRADED error_id=link-balance-owner-" + std::string(owned.error()) + "\n");
      return;
    }
    if (!*owned) return;
    hook->apply_link_balance(LinkBalanceRecord{0, row.name, generation, row.balance, std::move(row.credential)});
  };
  co_await rt::run_in_place(std::move(settle));
}

rt::Awaitable<LinkFrameOutcome> handle_live_user_record(const LiveLinkContext& context,
                                                        const std::set<std::int32_t>& known_link_ids,
                                                        const LinkFrame& frame, const LinkFrameTag& tag) {
  const std::string code = std::to_string(frame.type);
  auto user = transport::decode_user_record(frame, transport::kLinkTextCp932, context.dialect);
  if (!user) {
    log_line(context, "KORVANE_SERVER_LINK_SYNC_DISCARDED code=" + code + " action=dropped\n");
    co_return LinkFrameOutcome::Consume;
  }
  if (user->link_id == context.own_link_id) {
    log_line(context, "KORVANE_SERVER_LINK_SYNC_DISCARDED code=" + code + " action=own-handle\n");
    co_return LinkFrameOutcome::Consume;
  }
  bool known = known_link_ids.contains(user->link_id);
  if (!known) known = co_await routed_through_peer(context, user->link_id);
  if (frame.type == 8012 && (!tag.broadcast || !known)) co_return LinkFrameOutcome::Terminate;
  if (!known) {
    log_line(context, "KORVANE_SERVER_LINK_SYNC_DISCARDED code=" + code + " action=unknown-handle\n");
    co_return LinkFrameOutcome::Consume;
  }
  std::optional<IntakeBalanceRow> balance;
  if (user->points) balance = IntakeBalanceRow{user->level, user->name, user->credential, *user->points};
  const RemoteUserCheck checked = co_await check_remote_user(context, std::move(*user));
  if (checked == RemoteUserCheck::Banned) co_return LinkFrameOutcome::Consume;
  if (checked == RemoteUserCheck::Refused) co_return LinkFrameOutcome::Terminate;
  if (balance) co_await apply_linked_balance_owner(context.runtime, context.generation, std::move(*balance), context.log);
  co_return LinkFrameOutcome::Forward;
}

rt::Awaitable<LinkFrameOutcome> handle_live_user_removal(const LiveLinkContext& context, const LinkFrame& frame,
                                                         const LinkFrameTag& tag) {
  auto name = transport::decode_user_removal(frame, transport::kLinkTextCp932);
  if (!name) co_return LinkFrameOutcome::Terminate;
  std::shared_ptr<LinkSyncHook> hook = context.runtime.sync_hook();
  const LinkServerId kicking = tag.link_id;
  auto kick = [&] { return hook->apply_remote_kick(*name, kicking); };
  const HookResult<void> kicked = co_await rt::run_in_place(std::move(kick));
  if (!kicked) {
    log_user_hook_error(context, kicked.error());
    co_return LinkFrameOutcome::Terminate;
  }
  // Only once the removal has ended what it ends here may a login of the name be admitted.
  hook->removal_arrived(kicking, *name);
  co_return LinkFrameOutcome::Forward;
}

rt::Awaitable<LinkFrameOutcome> handle_relayed_notice(const LiveLinkContext& context, const LinkFrame& frame) {
  std::optional<transport::RelayedNotice> notice;
  {
    auto state = co_await context.runtime.link_state().lock();
    const auto session = state->sessions.find(context.peer);
    if (session != state->sessions.end() && session->second.generation == context.generation &&
        session->second.state == LinkSessionState::Synchronized) {
      notice = transport::decode_relayed_notice(frame, static_cast<std::size_t>(state->max_frame_length));
    }
  }
  if (notice) {
    if (auto sink = context.runtime.notice_sink()) {
      (void)sink->deliver_server_notice_text(notice->code, notice->text.view());
    }
  }
  co_return LinkFrameOutcome::Forward;
}

}  // namespace korvane::server_link
