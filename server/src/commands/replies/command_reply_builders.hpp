#pragma once
// The replies of channel moderation commands to their actor (zero or one frame) and the
// case-insensitive name-in-list check. Plain functions without state.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"

namespace korvane::command_replies {

// Copied from the session command when a handler starts.
struct ReplyRoute {
  bool replies_wanted = true;
  bool quiet_errors = false;  // the actor does not take plain 404 replies
  std::optional<protocol::NoticeTarget> notice_origin;
  std::size_t max_payload = 0;
  bool utf8 = false;
};

// Nothing when replies are not wanted, or errors are quiet and there is no notice origin, or there
// is no text; else a notice from the origin or message 404.
std::vector<protocol::Bytes> gated_reply(const ReplyRoute& route, std::optional<std::string> text);
// The redirect and cycle form: nothing whenever errors are quiet, origin or not.
std::vector<protocol::Bytes> quiet_gated_reply(const ReplyRoute& route, std::optional<std::string> text);
// The invite form: when `only_when_wanted`, nothing unless replies are wanted; otherwise the
// message is built whenever there is a text.
std::vector<protocol::Bytes> queued_reply(const ReplyRoute& route, std::optional<std::string> text,
                                          bool only_when_wanted);
// Without any flag: a notice from the origin or message 404.
std::optional<protocol::Bytes> ungated_reply(std::optional<std::string_view> text,
                                             const protocol::NoticeRecipient& recipient,
                                             const std::optional<protocol::NoticeTarget>& origin);

// Whether the name (1 to 32 bytes without NUL, LF, CR) is in the list, ASCII letters folded;
// entries that could not be names are skipped. An absent list holds nothing.
bool name_in_list(const std::vector<std::string>* list, std::string_view name);

}  // namespace korvane::command_replies
