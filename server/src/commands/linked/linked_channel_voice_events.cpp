#include "commands/linked/linked_channel_voice_events.hpp"

#include <charconv>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "commands/linked/network_updates/link_broadcasts.hpp"
#include "commands/operator_notices/channels/remote_voice_notices.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "links/services/locked_link_operations.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/list/operator_voice_changes.hpp"
#include "state/channels/traffic/notice_fanout.hpp"
#include "wire_text.hpp"

namespace korvane::linked_commands {
namespace {

using channel_list::LinkedGrantOutcome;
using link_events::LinkEvent;
using link_events::LinkEventDisposition;

constexpr std::uint16_t kVoiceMarkType = 8009;

// The five arguments of an 8009 or 8010, the texts decoded.
struct MemberMark {
  bool voice = false;  // 8009; 8010 otherwise
  std::string channel;
  std::string nick;
  protocol::Bytes origin;
  bool holds = false;    // the member holds the mark
  bool correct = false;  // the receiver answers when it disagrees
};

std::optional<MemberMark> read_member_mark(const LinkEvent& event) {
  const bool utf8 = link_events::is_utf8(event);
  MemberMark mark;
  protocol::Bytes channel;
  protocol::Bytes nick;
  if (event.message.type == kVoiceMarkType) {
    auto decoded = protocol::decode_link_voice_state(event.message);
    if (!decoded) return std::nullopt;
    mark = MemberMark{true, {}, {}, decoded->number, decoded->first_flag, decoded->second_flag};
    channel = decoded->channel;
    nick = decoded->member;
  } else {
    auto decoded = protocol::decode_link_channel_member(event.message);
    if (!decoded) return std::nullopt;
    mark = MemberMark{false, {}, {}, decoded->server_id, decoded->flag_a, decoded->flag_b};
    channel = decoded->channel;
    nick = decoded->user;
  }
  auto channel_text = protocol::decode_wire_text(channel.view(), utf8);
  auto nick_text = protocol::decode_wire_text(nick.view(), utf8);
  if (!channel_text || !nick_text) return std::nullopt;
  mark.channel = std::move(*channel_text);
  mark.nick = std::move(*nick_text);
  return mark;
}

// What the channel list made of the mark: the channel and the member as this server spells them.
struct MarkChange {
  std::string channel;
  std::string nick;
  bool is_member = false;  // a member here (voice only)
  LinkedGrantOutcome outcome = LinkedGrantOutcome::NotApplicable;
};
using MarkAnswer = std::expected<std::optional<MarkChange>, channel_membership::ChannelMembershipError>;

// Runs on the blocking pool: the lookups, then the change under the channel list's locks. A
// member of a linked server counts when its server reported it in the channel.
MarkAnswer change_member_mark(const linked_channels::LinkChannelContext& channels, const MemberMark& mark) {
  const bool via_server = linked_channels::linked_user_is_in(channels, mark.nick, mark.channel);
  std::string nick = mark.nick;
  std::uint64_t level = 0;
  // Spelled as the user's session, or the directory, has it.
  if (auto known = user_lookup::resolve_local_or_remote_user(channels.lookup, mark.nick); known && *known) {
    level = (*known)->level;
    nick = (*known)->name;
  }
  const channel_list::ChannelListService& service = *channels.channels;
  if (mark.voice) {
    auto changed = channel_list::apply_linked_voice_change(service, mark.channel, nick, via_server, mark.holds);
    if (!changed) return std::unexpected(changed.error());
    if (!*changed) return std::nullopt;
    return MarkChange{(*changed)->name, (*changed)->nick, (*changed)->is_member, (*changed)->outcome};
  }
  auto changed = channel_list::apply_linked_operator_change(service, mark.channel, nick, level, via_server, mark.holds);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::nullopt;
  return MarkChange{(*changed)->name, nick, false, (*changed)->outcome};
}

// The origin server's first name and alias as the notices show them; this server's own when the
// origin argument names no server the directory knows.
struct OriginNames {
  std::string name;
  std::string alias;
};

std::optional<std::int32_t> origin_link_id(const protocol::Bytes& origin, bool utf8) {
  const auto text = protocol::decode_wire_text(origin.view(), utf8);
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto* end = digits.data() + digits.size();
  const auto [last, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || last != end) return std::nullopt;
  if (value < 1 || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

OriginNames origin_names(const LinkedCommandContext& context, const protocol::Bytes& origin, bool utf8) {
  const auto id = origin_link_id(origin, utf8);
  if (id && context.server.remote_users) {
    auto known = context.server.remote_users->find_remote_server_by_id(*id);
    if (known && *known) {
      std::string alias = (*known)->alias.empty() ? (*known)->name : (*known)->alias;
      return OriginNames{(*known)->name, std::move(alias)};
    }
  }
  const std::string own = runtime_bootstrap::own_server_name(context.server);
  return OriginNames{own, runtime_bootstrap::server_alias(context.server)};
}

// A new voice of a member here: the operators here, the operators on linked servers, then the
// member's sessions in the channel.
rt::Awaitable<LinkEventDisposition> tell_new_voice(const LinkedCommandContext& context,
                                                   const linked_channels::LinkChannelContext& channels,
                                                   const MarkChange& change, OriginNames origin) {
  const auto& registry = channels.channels->registry;
  auto notices =
      channel_membership::build_channel_voice_notices(registry, change.channel, origin.name, change.nick, true, true);
  if (!notices) co_return LinkEventDisposition::Rejected;
  channel_membership::deliver_channel_notices(std::move(*notices), channel_notifications::NotificationKind::Membership,
                                              channels.write_line);
  operator_notices::RemoteVoiceNoticeContext remote{.lookup = channels.lookup,
                                                    .channels = &registry,
                                                    .language = context.server.protocol_locale,
                                                    .write_line = channels.write_line};
  std::function<std::string()> actor = [name = origin.name] { return name; };
  auto telling_operators = operator_notices::notify_remote_voice_operators(std::move(remote), change.channel,
                                                                           std::move(actor), change.nick, true, true);
  co_await std::move(telling_operators);
  auto telling_member = deliver_channel_voice_notice(context, change.nick, change.channel, std::move(origin.alias), 1, 1, 1);
  co_await std::move(telling_member);
  co_return LinkEventDisposition::Applied;
}

// This server holds the mark where the event says it does not: it says so, with its own link id
// as the origin.
rt::Awaitable<LinkEventDisposition> send_mark_correction(const LinkedCommandContext& context, const LinkEvent& event,
                                                         const MemberMark& mark, const MarkChange& change) {
  const std::shared_ptr<server_link::LinkRuntime> runtime = context.link_runtime.lock();
  if (!runtime || runtime->own_link_id() == 0) co_return LinkEventDisposition::Rejected;
  const bool utf8 = link_events::is_utf8(event);
  const auto channel = protocol::encode_wire_text(change.channel, utf8);
  const auto nick = protocol::encode_wire_text(change.nick, utf8);
  if (!channel || !nick) co_return LinkEventDisposition::Rejected;
  const std::int32_t own = runtime->own_link_id();
  if (mark.voice) {
    protocol::WireMessage correction = protocol::encode_link_voice_state(channel->view(), nick->view(), own, true, true);
    auto sending = link_services::flood_link_message_towards_locked(*runtime, static_cast<std::int32_t>(event.link_id),
                                                                    event.generation, std::move(correction));
    const link_services::RouteSendResult sent = co_await std::move(sending);
    co_return sent == link_services::RouteSendResult::Queued ? LinkEventDisposition::Applied
                                                             : LinkEventDisposition::Rejected;
  }
  protocol::WireMessage correction = protocol::encode_link_channel_member(channel->view(), nick->view(), own, true, false);
  auto flooding = link_services::flood_link_message_locked(*runtime, std::move(correction));
  (void)co_await std::move(flooding);
  co_return LinkEventDisposition::Applied;
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_link_channel_member_mark(const LinkedCommandContext& context,
                                                                   const LinkEvent& event) {
  const std::optional<MemberMark> mark = read_member_mark(event);
  if (!mark) co_return LinkEventDisposition::Rejected;
  linked_channels::LinkChannelContext channels = linked_channel_context(context);
  if (!channels.channels) co_return LinkEventDisposition::Rejected;
  auto job = [channels, mark = *mark] { return change_member_mark(channels, mark); };
  const MarkAnswer answer = co_await rt::run_blocking(std::move(job));
  if (!answer || !*answer) co_return LinkEventDisposition::Rejected;
  const MarkChange& change = **answer;
  switch (change.outcome) {
    case LinkedGrantOutcome::NotApplicable: co_return LinkEventDisposition::Rejected;
    case LinkedGrantOutcome::Unchanged: co_return LinkEventDisposition::Applied;
    case LinkedGrantOutcome::RemovalNotApplied: {
      if (!mark->correct) co_return LinkEventDisposition::Applied;
      auto correcting = send_mark_correction(context, event, *mark, change);
      co_return co_await std::move(correcting);
    }
    case LinkedGrantOutcome::Granted: break;
  }
  OriginNames origin = origin_names(context, mark->origin, link_events::is_utf8(event));
  if (!mark->voice) {
    const auto told = channel_membership::notify_server_operator_grant(channels.channels->registry, change.nick,
                                                                       change.channel, origin.alias, channels.write_line);
    co_return told ? LinkEventDisposition::Applied : LinkEventDisposition::Rejected;
  }
  // A voice for a member of a linked server is kept without a word.
  if (!change.is_member) co_return LinkEventDisposition::Applied;
  auto telling = tell_new_voice(context, channels, change, std::move(origin));
  co_return co_await std::move(telling);
}

}  // namespace korvane::linked_commands
