#include "state/channels/joins/join_on_behalf.hpp"

#include <algorithm>
#include <iostream>

#include "state/channels/store/channel_store.hpp"
#include "state/context/canned_replies.hpp"
#include "state/channels/list/channel_blocking.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/channel_join.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "network/client_listener/endpoint_text.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/display/share_display.hpp"
#include "commands/user_services/settle/share_settle.hpp"
#include "wire_text.hpp"

namespace korvane::channel_joins {
namespace {

using channel_membership::ChannelMembershipError;
using channel_membership::MembershipOutcome;

// The forced-entry settings in force; the built-in defaults (forced entry off, confinement on)
// without a cell.
open_nap_settings::ForceEnterSettings behalf_force_enter_settings(const runtime_bootstrap::SessionRuntimeContext& context) {
  if (context.cells.force_enter) return live_settings::read_force_enter_settings(*context.cells.force_enter);
  return open_nap_settings::ForceEnterSettings{};
}

std::optional<std::uint32_t> behalf_ipv4_of(const session_registry::SessionSnapshot& snapshot) {
  const auto& field = snapshot.identity.ipv4_field;
  if (field[0] != 1) return std::nullopt;
  return (std::uint32_t{field[1]} << 24) | (std::uint32_t{field[2]} << 16) | (std::uint32_t{field[3]} << 8) |
         std::uint32_t{field[4]};
}

channel_membership::ChannelMember member_of(const session_registry::SessionRegistry& sessions,
                                            const session_registry::SessionHandle& handle,
                                            const session_registry::SessionSnapshot& snapshot) {
  const auto& identity = snapshot.identity;
  channel_membership::ChannelMember member;
  member.level = identity.level;
  member.nickname = identity.display_name;
  member.share_count = sessions.share_count_of_session(handle).value_or(identity.stored_share_count);
  member.address = behalf_ipv4_of(snapshot);
  member.cloaked = identity.cloaked;
  member.utf8 = identity.utf8_text;
  member.link_speed = identity.link_speed;
  member.egress = std::make_shared<const session_registry::UserEgress>(snapshot.egress);
  member.session = handle;
  return member;
}

// What the join under the lifecycle lock answers: the outcome, a quiet end, or the refusal.
struct LockedJoin {
  std::optional<MembershipOutcome> outcome;  // none with no error: the session has gone
};

std::expected<LockedJoin, ChannelMembershipError> join_under_lifecycle(
    session_registry::SessionRegistry& sessions, const channel_list::ChannelListService& channels,
    const channel::LoadedChannelState& loaded, channel_membership::JoinChannelRequest request,
    const session_registry::OpenFlag& open) {
  auto lifecycle = sessions.lock_lifecycle();
  if (!lifecycle) return std::unexpected(ChannelMembershipError::LockPoisoned);
  // A session whose end has begun, or that left the registry, is joined nowhere: its end leaves
  // its channels under this same lock, so a membership made now would outlive it.
  if (open && !open->load()) return LockedJoin{};
  auto live = sessions.snapshot_session(request.member.session);
  if (!live) return std::unexpected(ChannelMembershipError::Storage);
  if (!*live) return LockedJoin{};
  if (auto indexed = channel_membership::register_session_channel_index(channels.registry, request.member.session);
      !indexed) {
    return std::unexpected(indexed.error());
  }
  auto joined = channel_membership::join_channel_with_state(channels.registry, loaded, std::move(request));
  if (!joined) return std::unexpected(joined.error());
  return LockedJoin{std::move(*joined)};
}

std::optional<std::size_t> refusal_frame_index(ChannelMembershipError reason) {
  switch (reason) {
    case ChannelMembershipError::InvalidChannel: return 0;
    case ChannelMembershipError::DynamicCreateDenied: return 1;
    case ChannelMembershipError::TooManyChannels: return 2;
    case ChannelMembershipError::ChannelFull: return 3;
    case ChannelMembershipError::PermissionDenied: return 4;
    default: return std::nullopt;
  }
}

void refuse_join(const runtime_bootstrap::SessionRuntimeContext& context,
                 const session_registry::SessionSnapshot& snapshot, JoinOrigin origin, ChannelMembershipError reason,
                 const JoinLineWriter& write_line) {
  if (origin != JoinOrigin::Client) {
    write_join_line(write_line, "KORVANE_FORCE_ENTER_SKIPPED user=" + snapshot.identity.display_name +
                                    " ip=" + open_nap_listener::format_ip_address(snapshot.peer_address) +
                                    " join-refused origin=" + std::string(join_origin_name(origin)) +
                                    " reason=" + std::string(channel_membership::channel_membership_error_name(reason)));
  }
  const auto index = refusal_frame_index(reason);
  const auto canned = runtime_bootstrap::current_canned(context.canned);
  if (!index || !canned) return;
  (void)session_registry::try_send_user_egress(
      snapshot.egress, session_registry::EgressMessage::one_frame(canned->channel_join_failures[*index]));
}

}  // namespace

std::string_view join_origin_name(JoinOrigin origin) {
  switch (origin) {
    case JoinOrigin::Client: return "Client";
    case JoinOrigin::ForceEnter: return "ForceEnter";
    case JoinOrigin::Confinement: return "Confinement";
  }
  return "Client";
}

void write_join_line(const JoinLineWriter& write_line, std::string_view line) {
  if (write_line) {
    write_line(line);
  } else {
    std::cerr << line << '\n';
  }
}

rt::Awaitable<std::expected<SessionJoin, ChannelMembershipError>> join_session_channel(
    runtime_bootstrap::SessionRuntimeContext context, session_registry::SessionHandle session,
    session_registry::SessionSnapshot snapshot, std::string name, JoinLineWriter write_line) {
  if (!context.channels || !context.session_registry) co_return std::unexpected(ChannelMembershipError::Storage);
  auto channels = context.channels;
  auto sessions = context.session_registry;

  auto loading = channel_list::load_channel_state_blocking(*channels);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(loaded.error());

  channel_membership::JoinChannelRequest request;
  request.announce_staff_operators = context.cells.show_operators && context.cells.show_operators->load();
  request.may_create = true;
  request.prefix_hash = context.cells.prepend_channel_hash && context.cells.prepend_channel_hash->load();
  const std::string alias = runtime_bootstrap::server_alias(context);
  // The member's share count is read from the share store, so it is taken here on the blocking
  // pool, like the join itself.
  auto locked = [sessions, channels, state = std::move(*loaded), request = std::move(request), name = std::move(name),
                 alias, session, snapshot, open = snapshot.session_open]() mutable {
    request.member = member_of(*sessions, session, snapshot);
    request.name = name;
    request.server_alias = alias;
    return join_under_lifecycle(*sessions, *channels, state, std::move(request), open);
  };
  auto joined = co_await rt::run_blocking(std::move(locked));
  if (!joined) co_return std::unexpected(joined.error());
  if (!joined->outcome) co_return SessionJoin{};
  MembershipOutcome& outcome = *joined->outcome;
  if (outcome.skipped != 0) {
    write_join_line(write_line, "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED command=channel-join recipients=" +
                                    std::to_string(outcome.skipped));
  }
  channel_notifications::PendingChannelNotifications notices(std::move(outcome.notices));
  channel_notifications::flush_membership_notices(notices);
  outcome.notices.clear();
  if (outcome.changed) {
    auto announce = [&] { share_display::announce_member_share_count(*sessions, channels->registry, session); };
    co_await rt::run_in_place(announce);
  }
  co_return SessionJoin{std::move(outcome)};
}

rt::Awaitable<OnBehalfResult> join_channel_on_behalf(runtime_bootstrap::SessionRuntimeContext context,
                                                     session_registry::SessionHandle session,
                                                     session_registry::SessionSnapshot snapshot, OnBehalfJoin join,
                                                     JoinLineWriter write_line) {
  const bool utf8 = snapshot.identity.utf8_text;
  auto encoded = protocol::encode_client_text_owned(join.channel, utf8);
  if (!encoded) co_return OnBehalfResult{.refused = true};
  auto joining = join_session_channel(context, session, snapshot, std::move(*encoded), write_line);
  auto joined = co_await std::move(joining);
  // The server tries its own joins again and again (confinement every 30 s): the same refusal is
  // told the user and the log once, not at every attempt.
  const bool repeated = join.origin != JoinOrigin::Client && context.channels;
  if (!joined) {
    if (!repeated ||
        channel_membership::note_server_join_refusal(context.channels->registry, session, join.channel,
                                                     joined.error())) {
      refuse_join(context, snapshot, join.origin, joined.error(), write_line);
    }
    co_return OnBehalfResult{.refused = true, .reason = joined.error()};
  }
  if (!joined->outcome) co_return OnBehalfResult{};
  if (repeated) channel_membership::forget_server_join_refusal(context.channels->registry, session, join.channel);
  auto& outcome = *joined->outcome;
  if (!outcome.frames.empty()) {
    auto sent = session_registry::try_send_user_egress(
        snapshot.egress, session_registry::EgressMessage::plain_frames(std::move(outcome.frames)));
    if (!sent) session_registry::raise_stop_signal(snapshot.egress);
  }
  // Linked servers count users, not sessions: only a user's first session in the channel is news.
  if (outcome.changed && outcome.sole_session && outcome.channel) {
    auto telling = tell_guild_channel_membership(context.guild_channel_membership, snapshot.identity.display_name,
                                                 *outcome.channel, true);
    co_await std::move(telling);
    privileged_link_broadcast::LinkHandoverContext links{context.link_broadcaster, write_line};
    auto announcing = announce_channel_membership_to_links(std::move(links), context.channels,
                                                           std::move(*outcome.channel),
                                                           snapshot.identity.display_name, snapshot.identity.level,
                                                           true, outcome.created);
    co_await std::move(announcing);
  }
  co_return OnBehalfResult{};
}

rt::Awaitable<void> announce_channel_membership_to_links(privileged_link_broadcast::LinkHandoverContext links,
                                                         std::shared_ptr<channel_list::ChannelListService> channels,
                                                         std::string channel, std::string nick, std::uint64_t level,
                                                         bool joined, bool created) {
  if (joined && created && channels) {
    auto settings = channel_membership::snapshot_channel_settings(channels->registry, channel);
    if (settings && *settings) {
      auto defining = privileged_link_broadcast::announce_channel_definition_to_links(
          links, privileged_link_broadcast::ChannelDefinitionAnnouncement{.name = (*settings)->name,
                                                                          .topic = (*settings)->topic,
                                                                          .member_limit = (*settings)->member_limit,
                                                                          .min_level = (*settings)->min_level,
                                                                          .mode = (*settings)->mode});
      co_await std::move(defining);
    }
  }
  bool is_operator = false;
  bool voiced = false;
  if (joined && channels) {
    auto policy = channel_membership::snapshot_channel_speak_policy(channels->registry, nick, level, channel);
    if (policy && *policy) {
      is_operator = (*policy)->is_operator;
      voiced = (*policy)->moderated && std::ranges::any_of((*policy)->voices, [&](const std::string& voice) {
                 return channel_membership::names_equal_folded(voice, nick);
               });
    }
  }
  auto announcing = privileged_link_broadcast::broadcast_channel_membership_event(
      std::move(links), std::move(channel), std::move(nick),
      joined ? privileged_link_broadcast::ChannelMembershipKind::Join : privileged_link_broadcast::ChannelMembershipKind::Part,
      is_operator, voiced);
  co_await std::move(announcing);
}

rt::Awaitable<void> tell_guild_channel_membership(
    std::function<void(std::string_view, std::string_view, bool)> tell, std::string nick, std::string channel,
    bool joined) {
  if (!tell) co_return;
  auto told = [&] { tell(nick, channel, joined); };
  co_await rt::run_in_place(told);
}

std::optional<std::size_t> join_refusal_frame_index(ChannelMembershipError reason) {
  return refusal_frame_index(reason);
}

rt::Awaitable<void> rejoin_confined_channel(runtime_bootstrap::SessionRuntimeContext context,
                                            session_registry::SessionHandle session, std::string left_channel,
                                            JoinLineWriter write_line) {
  const auto settings = behalf_force_enter_settings(context);
  if (!settings.enabled || !settings.confinement_enabled || !context.session_registry) co_return;
  auto snapshot = context.session_registry->snapshot_session(session);
  if (!snapshot || !*snapshot) co_return;
  const std::uint8_t level = (*snapshot)->identity.level;
  if (level > static_cast<std::uint8_t>(open_nap_settings::ForceEnterLevel::elite)) co_return;
  const auto as_rule_level = static_cast<open_nap_settings::ForceEnterLevel>(level);
  const auto rule = std::ranges::find_if(settings.rules, [&](const open_nap_settings::ForceEnterRule& candidate) {
    return candidate.channel_name == left_channel && std::ranges::find(candidate.levels, as_rule_level) != candidate.levels.end();
  });
  if (rule == settings.rules.end()) co_return;
  // A session still settling is brought back by its forced entry once its shares settle.
  if (context.share_settle && user_services::is_share_settling(*context.share_settle, session)) co_return;
  auto joining = join_channel_on_behalf(context, session, std::move(**snapshot),
                                        OnBehalfJoin{std::move(left_channel), JoinOrigin::Confinement},
                                        std::move(write_line));
  (void)co_await std::move(joining);
}

}  // namespace korvane::channel_joins
