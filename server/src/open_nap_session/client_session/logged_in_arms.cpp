#include "open_nap_session/client_session/logged_in_arms.hpp"

#include <bitset>
#include <initializer_list>
#include <utility>

#include "arguments.hpp"
#include "message_types.hpp"
#include "messages/direct_browse.hpp"
#include "messages/transfer.hpp"
#include "messages/user_lookup.hpp"
#include "open_nap_session/client_session/inbound_framing.hpp"

namespace korvane::open_nap_session {
namespace {

using ArmKind = SessionCommandKind;
using KindSet = std::bitset<kSessionCommandKindCount>;

constexpr std::uint16_t kArmMotdRequestType = 621;

KindSet arm_kind_set(std::initializer_list<int> kinds) {
  KindSet set;
  for (const int kind : kinds) set.set(static_cast<std::size_t>(kind));
  return set;
}

// Which kinds carry the shared fields (the kind numbers of the session command record).
const KindSet& arm_kinds_with_context() {
  static const KindSet set = arm_kind_set({3,  5,  6,  7,  8,  9,  10, 12, 13, 14, 15, 16, 17, 18, 23, 25, 26,
                                           28, 29, 30, 31, 32, 33, 34, 35, 37, 38, 39, 40, 41, 42, 48, 51, 53,
                                           54, 55, 56, 57, 59, 60, 61, 62, 63, 64, 65, 67, 68, 69, 87, 88});
  return set;
}
// The password-carrying kinds 3 and 33 keep the payload as a secret instead.
const KindSet& arm_kinds_with_payload() {
  static const KindSet set = arm_kind_set({14, 15, 18, 22, 23, 27, 28, 29, 30, 31, 39, 40, 41, 44, 46, 49, 50, 51,
                                           53, 54, 55, 56, 57, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72,
                                           87, 88, 89});
  return set;
}
const KindSet& arm_kinds_with_message_type() {
  static const KindSet set = arm_kind_set({18, 41, 51, 57, 59, 61, 62, 63, 64, 68, 74, 89});
  return set;
}
const KindSet& arm_kinds_without_utf8() {
  static const KindSet set = arm_kind_set({20, 21, 22, 24, 45, 46, 49, 50, 52, 85, 86});
  return set;
}

bool arm_has(const KindSet& set, ArmKind kind) { return set.test(static_cast<std::size_t>(kind)); }

// 621 is handed over only for a frame the client sent itself, longer than the repeat window
// after the login.
bool motd_request_due(const LoggedInView& view, const std::optional<protocol::Bytes>& context) {
  if (context || !view.logged_in_at) return false;
  const auto elapsed = view.now > *view.logged_in_at ? view.now - *view.logged_in_at : std::chrono::steady_clock::duration::zero();
  return elapsed > view.motd_repeat_window;
}

bool lookup_payload_blank(const protocol::WireMessage& frame) {
  return protocol::split_ascii_words(frame.payload, 1).empty();
}

}  // namespace

CommandRequest malformed_request() { return CommandRequest{{}, 0, true}; }

SessionCommand ArmBuilder::command(SessionCommandKind kind) const {
  SessionCommand command;
  command.kind = kind;
  command.client_address = view_.client_address;
  if (arm_has(arm_kinds_with_context(), kind)) command.context = context_;
  if (arm_has(arm_kinds_with_payload(), kind)) command.payload = frame_.payload;
  if (arm_has(arm_kinds_with_message_type(), kind)) command.message_type = frame_.type;
  if (!arm_has(arm_kinds_without_utf8(), kind)) command.utf8 = view_.utf8;
  if (kind_info(kind).carries_handle) command.handle = view_.registered;
  return command;
}

SessionCommand ArmBuilder::command(SessionCommandKind kind, CommandRequest request) const {
  SessionCommand built = command(kind);
  built.request = std::move(request);
  return built;
}

ArmDecision ArmBuilder::plan(SessionCommand command, HandOver hand_over, bool flush) const {
  const ArmKind kind = command.kind;
  // The user's speed carries no handle but is built only for a registered session.
  if ((kind_info(kind).carries_handle || kind == ArmKind::UserSpeed) && !view_.registered) return MemberMissing{};
  if ((kind == ArmKind::JoinChannel || kind == ArmKind::PartChannel) && !view_.identity) return MemberMissing{};
  if (kind == ArmKind::FullChannelList || kind == ArmKind::ChannelNamesList || kind == ArmKind::ListChannels) {
    if (view_.channel_list_word == ~std::uint64_t{0}) return MemberMissing{};
    command.channel_list_word = view_.channel_list_word;
  }
  return CommandPlan{std::move(command), hand_over, kind == ArmKind::ListChannels, kind == ArmKind::IgnoreList, flush};
}

std::optional<ArmDecision> decide_logged_in_frame(const LoggedInView& view, const protocol::WireMessage& frame,
                                                  const std::optional<protocol::Bytes>& context) {
  if (auto decided = lookup_transfer_arms(view, frame, context)) return decided;
  if (auto decided = account_server_arms(view, frame, context)) return decided;
  return chat_channel_arms(view, frame, context);
}

std::optional<ArmDecision> lookup_transfer_arms(const LoggedInView& view, const protocol::WireMessage& frame,
                                                const std::optional<protocol::Bytes>& context) {
  const ArmBuilder arms(view, frame, context);
  const std::uint16_t type = frame.type;
  if (type == kArmMotdRequestType) {
    if (!motd_request_due(view, context)) return FrameDropped{};
    return arms.plan(arms.command(ArmKind::MotdRequest), HandOver::Plain);
  }
  // A lookup of nothing but blanks names no user either.
  if (type == protocol::kUserLookupType) {
    if (!protocol::decode_user_lookup_request(frame) || lookup_payload_blank(frame)) {
      return arms.plan(arms.command(ArmKind::EmptyUserQuery), HandOver::Plain);
    }
    return arms.plan(arms.command(ArmKind::Whowas), HandOver::Plain);
  }
  if (type == protocol::kWhoisRequestType) {
    if (!protocol::decode_whois_request(frame) || lookup_payload_blank(frame)) {
      return arms.plan(arms.command(ArmKind::EmptyUserQuery));
    }
    return arms.plan(arms.command(ArmKind::Whois));
  }
  if (type == protocol::kDirectBrowseRequestType || type == protocol::kDirectBrowseAcceptType) {
    auto browse = protocol::decode_direct_browse_message(frame);
    if (!browse) return arms.plan(arms.command(ArmKind::MalformedDirectBrowse));
    const std::uint8_t kind = type == protocol::kDirectBrowseRequestType ? 0 : 1;
    return arms.plan(arms.command(ArmKind::DirectBrowse, CommandRequest{{browse->user, browse->payload}, kind, false}));
  }
  if (auto limit = protocol::decode_queue_limit(frame); !limit.not_this_message()) {
    if (!limit) return arms.plan(arms.command(ArmKind::MalformedQueueLimit));
    CommandRequest request{{limit->user, limit->file_name}, 0, false};
    if (limit->limit) request.fields.push_back(*limit->limit);
    return arms.plan(arms.command(ArmKind::QueueLimit, std::move(request)));
  }
  if (auto transfer = protocol::decode_transfer_request(frame); !transfer.not_this_message()) {
    if (!transfer) return arms.plan(arms.command(ArmKind::MalformedTransferRequest));
    return arms.plan(arms.command(ArmKind::TransferRequest,
                                  CommandRequest{{transfer->user, transfer->rest, transfer->file_name, transfer->payload},
                                                 static_cast<std::uint8_t>(transfer->kind), false}));
  }
  if (is_transfer_state_message(type)) return arms.plan(arms.command(ArmKind::TransferState));
  return std::nullopt;
}

}  // namespace korvane::open_nap_session
