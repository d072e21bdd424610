#include "links/sessions/frame_loop/link_event_handoff.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cp932.hpp"
#include "links/runtime/link_sends.hpp"
#include "links/sessions/frame_loop/broadcast_envelope.hpp"
#include "links/transport/link_text_codec.hpp"
#include "links/transport/link_user_records.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;

}  // namespace

bool is_link_event_type(std::uint16_t type) {
  // 410 too: a topic a linked server's user sets is applied here as its other channel changes are.
  // 700 and 8112: a linked server's user's own link speed and transfer counters.
  // 10502 to 10504: a linked server's user's offline-message write, delete and clear, applied to
  // the copy of the mailboxes kept here. 8140: a change with its order, applied as the change
  // inside it; 8141: such a change with the console operator it was made for.
  static constexpr std::array<std::uint16_t, 77> kTypes{
      8002,  8009,  8010,  8017,  8018,  8019,  8020,  8021,  8022,  8028,  8030,  8031,  8032,  8033,
      8034,  8111,  8114,  8116,  8117,  8118,  8124,  200,   203,   205,   211,   402,   403,   410,   422,
      423,   424,   430,   500,   606,   608,   609,   610,   611,   612,   613,   614,   619,   622,
      623,   625,   627,   628,   640,   641,   642,   652,   701,   703,   750,   820,   823,   824,
      826,   829,   10120, 10200, 10203, 10204, 10205, 10207, 10208, 10209, 10210, 10211, 10212,
      700,   8112,  10502, 10503, 10504, 8140,  8141};
  return std::ranges::find(kTypes, type) != kTypes.end();
}

namespace {

// The handler's answer; none when no handler is installed.
rt::Awaitable<std::optional<LinkEventResult>> ask_handler(LinkRuntime& runtime, LinkEventContext event,
                                                          const LinkFrame& frame) {
  std::shared_ptr<LinkEventHandler> handler = runtime.event_handler();
  if (!handler) co_return std::nullopt;
  LinkFrame copy = frame;
  const LinkEventResult result = co_await handler->handle_link_event(event, std::move(copy));
  co_return result;
}

}  // namespace

rt::Awaitable<LinkFrameOutcome> hand_off_link_event(LiveLinkContext context, const LinkFrame& frame,
                                                    LinkFrameTag tag) {
  LinkEventContext event;
  event.source = tag.broadcast ? LinkEventSource::Broadcast : LinkEventSource::Direct;
  event.link_id = static_cast<std::uint32_t>(tag.link_id);
  event.generation = context.generation;
  const std::optional<LinkEventResult> result = co_await ask_handler(context.runtime, event, frame);
  if (!result) co_return LinkFrameOutcome::Forward;
  switch (*result) {
    case LinkEventResult::Accepted: co_return LinkFrameOutcome::Forward;
    case LinkEventResult::AcceptedForOwnKind: co_return LinkFrameOutcome::ForwardToOwnKind;
    case LinkEventResult::AcceptedNotPassedOn:
    case LinkEventResult::NotApplied: co_return LinkFrameOutcome::Consume;
    case LinkEventResult::Violation: break;
  }
  co_return LinkFrameOutcome::Terminate;
}

rt::Awaitable<LinkFrameOutcome> hand_off_relayed_event(LinkRuntime& runtime, LinkGeneration generation,
                                                       std::int32_t source_link_id, const LinkFrame& frame) {
  LinkEventContext event;
  event.source = LinkEventSource::Relayed;
  event.link_id = static_cast<std::uint32_t>(source_link_id);
  event.generation = generation;
  const std::optional<LinkEventResult> result = co_await ask_handler(runtime, event, frame);
  co_return result == LinkEventResult::Violation ? LinkFrameOutcome::Terminate : LinkFrameOutcome::Forward;
}

rt::Awaitable<LinkFrameOutcome> handle_live_points_update(LiveLinkContext context, const LinkFrame& frame,
                                                          LinkFrameTag tag) {
  const bool carries_balances =
      context.dialect == transport::LinkDialect::Korvane || context.dialect == transport::LinkDialect::FaceNap;
  if (carries_balances && tag.broadcast) {
    if (auto update = transport::decode_points_update(frame, transport::kLinkTextCp932)) {
      std::shared_ptr<LinkSyncHook> hook = context.runtime.sync_hook();
      const LinkGeneration generation = context.generation;
      co_await rt::run_in_place(
          [&] { hook->apply_points_link_update(generation, tag.link_id, update->name, update->balance); });
    }
  }
  co_return co_await hand_off_link_event(context, frame, tag);
}

namespace {

// The operator and voice marks this server keeps for a joining member, told to its home link.
rt::Awaitable<bool> answer_member_marks(const LiveLinkContext& context, const std::string& member,
                                        const std::string& channel, const MemberChannelDisplay& display) {
  auto member_text = encoding::encode_cp932_text(member);
  auto channel_text = encoding::encode_cp932_text(channel);
  if (!member_text || !channel_text) co_return false;
  auto state = co_await context.runtime.link_state().lock();
  const auto source = static_cast<std::uint32_t>(context.own_link_id);
  if (display.channel_operator) {
    LinkFrame marks =
        protocol::encode_link_channel_member(*channel_text, *member_text, context.own_link_id, true, true);
    if (!send_frame_on_link_route(*state, display.home_link_id, display.generation, source, std::move(marks))) {
      log_line(context, "KORVANE_SERVER_LINK_DEGRADED channel-operator-route\n");
    }
  }
  if (display.voice) {
    LinkFrame voice = protocol::encode_link_voice_state(*channel_text, *member_text, context.own_link_id, true, true);
    if (!send_frame_on_link_route(*state, display.home_link_id, display.generation, source, std::move(voice))) {
      log_line(context, "KORVANE_SERVER_LINK_DEGRADED channel-voice-route\n");
    }
  }
  co_return true;
}

}  // namespace

rt::Awaitable<LinkFrameOutcome> handle_live_channel_membership(LiveLinkContext context, const LinkFrame& frame,
                                                               LinkFrameTag tag) {
  const bool join = frame.type == 400;
  auto arguments = transport::split_link_arguments(std::string_view(frame.payload.data(), frame.payload.size()),
                                                   transport::kLinkTextCp932);
  const bool two_names =
      arguments && arguments->size() == 2 && !(*arguments)[0].empty() && !(*arguments)[1].empty();
  // A membership change is the network's: it comes from the member's side, in an envelope.
  if (!two_names || !tag.broadcast) co_return LinkFrameOutcome::Terminate;
  const std::string& member = (*arguments)[0];
  const std::string& channel = (*arguments)[1];
  std::shared_ptr<LinkSyncHook> hook = context.runtime.sync_hook();
  const LinkGeneration generation = context.generation;
  auto applied = co_await rt::run_in_place(
      [&] { return hook->apply_inbound_channel_membership(tag.link_id, generation, member, channel, join); });
  if (!applied || applied->result_code == 1) co_return LinkFrameOutcome::Terminate;
  if (join && applied->display) {
    const bool answered = co_await answer_member_marks(context, member, channel, *applied->display);
    if (!answered) co_return LinkFrameOutcome::Terminate;
  }
  co_return LinkFrameOutcome::Forward;
}

rt::Awaitable<LinkFrameOutcome> handle_live_channel_definition(LiveLinkContext context, const LinkFrame& frame,
                                                               LinkFrameTag tag) {
  const auto parsed = parse_channel_definition(frame, context.dialect);
  if (!parsed) co_return LinkFrameOutcome::Consume;
  channel_membership::LinkedChannelDefinition definition = linked_channel_definition(*parsed);
  // Between servers that read orders a channel's settings settle by the order of each change
  // alone: a definition (a channel a join made afresh, its welcome topic and no modes) defines a
  // channel unknown here and leaves a known one's settings as they are.
  {
    auto state = co_await context.runtime.link_state().lock();
    const auto session = state->sessions.find(context.peer);
    if (session != state->sessions.end() && session->second.reads_ordered_changes) definition.apply_settings = false;
  }
  std::shared_ptr<LinkSyncHook> hook = context.runtime.sync_hook();
  const LinkGeneration generation = context.generation;
  auto applied =
      co_await rt::run_in_place([&] { return hook->apply_inbound_channel_definition(generation, definition); });
  if (tag.broadcast) {
    if (!applied) co_return LinkFrameOutcome::Terminate;
    co_return *applied ? LinkFrameOutcome::Forward : LinkFrameOutcome::Consume;
  }
  // An older peer sends its definitions as themselves: this server passes a new one on.
  if (!applied) {
    log_line(context, "KORVANE_SERVER_LINK_DEGRADED channel-resync-definition\n");
    co_return LinkFrameOutcome::Forward;
  }
  if (*applied) {
    std::optional<LinkForwardList> fanout;
    {
      auto state = co_await context.runtime.link_state().lock();
      fanout = build_broadcast_fanout(*state, context.own_link_id, frame, context.peer, context.dialect,
                                      context.sync_registered);
    }
    if (fanout) {
      flush_link_outbox(std::move(*fanout));
    } else {
      log_line(context, "KORVANE_SERVER_LINK_DEGRADED channel-resync-forward\n");
    }
  }
  co_return LinkFrameOutcome::Forward;
}

}  // namespace korvane::server_link
