#include "commands/replies/user_listing.hpp"

#include "frame.hpp"
#include "message_types.hpp"
#include "state/session_registry/operations/wildcard_match.hpp"

namespace korvane::command_replies {
namespace {

bool listing_pattern_matches(std::string_view text, std::string_view pattern) {
  return pattern == "*" || session_registry::wildcard_match(text, pattern);
}

bool level_selected(const protocol::GlobalUserListQuery& query, std::uint8_t level) {
  const bool flags[] = {query.leech, query.user, query.moderator, query.admin, query.elite, query.console};
  bool any = false;
  for (const bool flag : flags) any = any || flag;
  return !any || (level < std::size(flags) && flags[level]);
}

}  // namespace

bool matches_user_filter(const protocol::GlobalUserListQuery& query, const UserListingEntry& entry) {
  if (entry.cloaked ? !query.cloaked : !level_selected(query, entry.level)) return false;
  if (query.not_sharing && entry.shared_files != 0) return false;
  if (!listing_pattern_matches(entry.address, query.address_pattern.view())) return false;
  if (!listing_pattern_matches(entry.server, query.server_pattern.view())) return false;
  if (!query.client_filter || query.client_filter->view().empty() || !entry.client) return true;
  return listing_pattern_matches(*entry.client, query.client_filter->view());
}

std::optional<protocol::Bytes> build_user_listing_line(const protocol::GlobalUserListQuery& query,
                                                       const UserListingEntry& entry,
                                                       const std::optional<protocol::NoticeTarget>& route,
                                                       const protocol::NoticeRecipient& recipient) {
  const std::string line = protocol::build_global_user_list_entry(
      entry.name, entry.address, query.show_shared ? std::optional(entry.shared_files) : std::nullopt,
      query.show_client ? entry.client : std::nullopt,
      query.show_server ? std::optional(entry.server) : std::nullopt);
  if (route) return protocol::build_notice_message(recipient, false, route, line);
  auto frame = protocol::encode_frame_bytes(protocol::kGlobalUserListEntryType, line, recipient.max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

}  // namespace korvane::command_replies
