#include "messages/notice.hpp"

#include <array>

#include "frame.hpp"
#include "messages/channels/channel_public.hpp"
#include "wire_text.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array<std::string_view, 4> kSenderNames = {"OperServ", "NickServ", "ChanServ",
                                                          "MsgServ"};

std::optional<Bytes> frame_or_none(std::expected<Bytes, FrameError> frame) {
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

}  // namespace

std::string_view notice_sender_name(NoticeSender sender) {
  return kSenderNames[static_cast<std::size_t>(sender) % kSenderNames.size()];
}

std::optional<Bytes> build_notice_frame(const NoticeRecipient& recipient,
                                        const NoticeTarget& target, std::string_view text) {
  if (const auto* sender = std::get_if<NoticeSender>(&target)) {
    return frame_or_none(
        encode_private_message(notice_sender_name(*sender), text, recipient.max_payload));
  }
  const auto& channel = std::get<ChannelNoticeTarget>(target).channel;
  const auto encoded = encode_wire_text(channel, recipient.utf8);
  if (!encoded) return std::nullopt;
  return frame_or_none(
      encode_public_message(encoded->view(), kChannelNoticeSender, text, recipient.max_payload));
}

std::optional<Bytes> build_notice_message(const NoticeRecipient& recipient, bool target_required,
                                          const std::optional<NoticeTarget>& target,
                                          std::string_view text) {
  if (target) return build_notice_frame(recipient, *target, text);
  if (target_required) return std::nullopt;
  return frame_or_none(encode_error_message(text, recipient.max_payload));
}

}  // namespace korvane::protocol
