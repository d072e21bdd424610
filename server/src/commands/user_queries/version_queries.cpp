// Kinds 26 and 27: the login counts per client software (10118, or notices when the command came
// from a text command) and the version banner (801). No link service runs here, so a version
// query always answers this server's banner.

#include <cctype>
#include <string>
#include <utility>

#include "commands/user_queries/query_support.hpp"
#include "commands/user_queries/user_queries.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "settings/documents/version_banner.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "wire_text.hpp"

namespace korvane::user_queries {
namespace {

using SoftwareRows = std::vector<std::pair<std::string, std::uint64_t>>;

void software_stats_degraded(const QueryContext& context, std::string_view what) {
  write_query_line(context, std::string("KORVANE_CLIENT_VERSION_STATS_DEGRADED ") + std::string(what));
}

// One 10118 per row the requester's encoding can show, then the empty 10118.
FrameList software_stats_messages(const QueryContext& context, const SoftwareRows& rows, bool utf8) {
  FrameList frames;
  const std::size_t limit = query_payload_limit(context);
  for (const auto& [name, count] : rows) {
    auto encoded = protocol::encode_client_text_owned(name, utf8);
    if (!encoded) {
      software_stats_degraded(context, "encoding");
      continue;
    }
    if (auto frame = protocol::encode_software_stats_entry(*encoded, count, limit)) frames.push_back(std::move(*frame));
  }
  if (auto end = protocol::encode_software_stats_end(limit)) frames.push_back(std::move(*end));
  return frames;
}

// The heading pair, a notice per row and the count of rows, along the route.
FrameList software_stats_notices(const QueryContext& context, const SoftwareRows& rows, bool utf8,
                                 const protocol::NoticeTarget& route) {
  FrameList frames;
  const auto recipient = query_recipient(context, utf8);
  const auto locale = context.runtime.protocol_locale;
  auto add = [&](const std::optional<std::string>& encoded) {
    if (!encoded) return;
    if (auto frame = protocol::build_notice_frame(recipient, route, *encoded)) frames.push_back(std::move(*frame));
  };
  if (auto heading = protocol_text::render_software_stats_heading_lines(locale, utf8)) {
    add(heading->first);
    add(heading->second);
  }
  for (const auto& [name, count] : rows) {
    add(protocol::encode_client_text_owned(protocol_text::render_software_stats_row_text(count, name), utf8));
  }
  add(protocol_text::render_items_listed_text(locale, utf8, rows.size()));
  return frames;
}

// "korvane-server 1.1.6 [2026/10/17]": the product name in lower case with hyphens for blanks.
std::string lower_case_version_banner() {
  std::string product;
  for (const char c : open_nap_settings::PRODUCT_NAME) {
    product.push_back(c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return product + " " + std::string(open_nap_settings::PRODUCT_VERSION) + " [" +
         std::string(open_nap_settings::BUILD_DATE) + "]";
}

}  // namespace

rt::Awaitable<QueryAnswer> run_client_version_stats(QueryContext context, open_nap_session::SessionCommand command) {
  SoftwareRows rows;
  bool read = false;
  if (context.runtime.login_auth) {
    auto listing = login_auth::list_client_software_stats(*context.runtime.login_auth);
    auto listed = co_await std::move(listing);
    if (listed) {
      rows = std::move(*listed);
      read = true;
    }
  }
  if (!read) software_stats_degraded(context, "persistence");
  if (command.notice_target) co_return software_stats_notices(context, rows, command.utf8, *command.notice_target);
  co_return software_stats_messages(context, rows, command.utf8);
}

QueryAnswer run_server_version(const QueryContext& context, const open_nap_session::SessionCommand& command) {
  if (!snapshot_requester(context, command)) return FrameList{};
  FrameList frames;
  for (const std::string& line : {std::string("--"), lower_case_version_banner(), std::string("--")}) {
    auto frame = query_error_frame(context, line);
    if (!frame) {
      write_query_line(context, "KORVANE_SERVER_VERSION_DEGRADED response");
      return FrameList{};
    }
    frames.push_back(std::move(*frame));
  }
  return frames;
}

}  // namespace korvane::user_queries
