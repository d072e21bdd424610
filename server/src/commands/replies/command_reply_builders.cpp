#include "commands/replies/command_reply_builders.hpp"

#include "ascii_case.hpp"
#include "commands/replies/reply_helpers.hpp"

namespace korvane::command_replies {
namespace {

std::vector<protocol::Bytes> one_reply(const ReplyRoute& route, const std::optional<std::string>& text) {
  std::vector<protocol::Bytes> replies;
  if (!text) return replies;
  if (auto frame = ungated_reply(*text, {route.max_payload, route.utf8}, route.notice_origin)) {
    replies.push_back(std::move(*frame));
  }
  return replies;
}

}  // namespace

std::vector<protocol::Bytes> gated_reply(const ReplyRoute& route, std::optional<std::string> text) {
  if (!route.replies_wanted || (route.quiet_errors && !route.notice_origin)) return {};
  return one_reply(route, text);
}

std::vector<protocol::Bytes> quiet_gated_reply(const ReplyRoute& route, std::optional<std::string> text) {
  if (route.quiet_errors) return {};
  return one_reply(route, text);
}

std::vector<protocol::Bytes> queued_reply(const ReplyRoute& route, std::optional<std::string> text,
                                          bool only_when_wanted) {
  if (only_when_wanted && !route.replies_wanted) return {};
  return one_reply(route, text);
}

std::optional<protocol::Bytes> ungated_reply(std::optional<std::string_view> text,
                                             const protocol::NoticeRecipient& recipient,
                                             const std::optional<protocol::NoticeTarget>& origin) {
  return encode_optional_notice(text, origin, recipient);
}

bool name_in_list(const std::vector<std::string>* list, std::string_view name) {
  if (list == nullptr || !is_list_name(name)) return false;
  const std::string wanted = encoding::ascii_lowercase(name);
  for (const auto& entry : *list) {
    if (is_list_name(entry) && encoding::ascii_lowercase(entry) == wanted) return true;
  }
  return false;
}

}  // namespace korvane::command_replies
