#include "commands/user_services/whois/whois_lookups.hpp"
#include "state/observability/process_figures/process_figures.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "shares/repository/share_reads.hpp"
#include "commands/user_services/whois/whois_frames.hpp"

namespace korvane::user_services {
namespace {

std::uint64_t whois_saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The size-line style of render_whois_shared_size_line for a client class.
std::uint8_t whois_size_style(ClientSoftwareClass client) {
  switch (client) {
    case ClientSoftwareClass::Napchan: return 0;
    case ClientSoftwareClass::Utatane: return 1;
    case ClientSoftwareClass::Other: break;
  }
  return 2;
}

constexpr std::uint8_t kWhoisConsoleLevel = 5;

}  // namespace

std::string whois_level_name(const WhoisContext& context, std::uint8_t level) {
  if (context.level_names) return user_lookup::level_display_name(*context.level_names, level);
  return open_nap_settings::kBuiltInLevelNames[std::min<std::size_t>(level, 5)];
}

void write_whois_line(const WhoisContext& context, std::string_view line) { observability::write_line_or_stderr(context.write_line, line); }

std::expected<UserShareTotals, shares::ShareError> sum_user_share_totals(
    const shares::ShareRepository& repository, const session_registry::SessionRegistry& registry,
    const session_registry::SessionHandle& session) {
  UserShareTotals totals;
  for (const auto& key : registry.share_keys_of_session(session)) {
    auto one = shares::read_generation_totals(repository, key);
    if (!one) return std::unexpected(one.error());
    totals.bytes = whois_saturating_add(totals.bytes, one->bytes);
    totals.files = whois_saturating_add(totals.files, one->files);
  }
  return totals;
}

std::string build_whois_status(const WhoisContext& context, const WhoisTarget& target,
                               const WhoisRequester& requester) {
  std::string status = protocol_text::render_whois_state_text(context.locale, false, target.cloaked);
  if (context.registry) {
    auto friend_probe =
        context.registry->hotlist_contains_name(target.name_key, encoding::lowercase_chars(requester.name));
    if (!friend_probe) {
      write_whois_line(context, "KORVANE_WHOIS_DEGRADED hotlist-friend-probe");
    } else if (*friend_probe) {
      status += " Friend";
    }
  }
  if (context.shares && context.registry) {
    auto totals = sum_user_share_totals(*context.shares, *context.registry, target.session);
    if (!totals) {
      write_whois_line(context, "KORVANE_WHOIS_DEGRADED shared-size-totals");
    } else {
      const auto style = whois_size_style(classify_client_software(requester.client));
      status += protocol_text::render_whois_shared_size_line(context.locale, style,
                                                             requester.level == kWhoisConsoleLevel,
                                                             totals->bytes >> 20);
    }
  }
  return status;
}

std::optional<protocol::Bytes> build_remote_whois_response(const WhoisContext& context, std::string_view nickname,
                                                           bool utf8, std::string_view name, bool extended,
                                                           std::uint64_t now) {
  if (!context.guild || !context.guild->usable()) return std::nullopt;
  if (context.directory) {
    auto remote = context.directory->find_remote_user(name);
    if (!remote || *remote) return std::nullopt;
  }
  auto guild_user = context.guild->find_guild_user(name);
  if (!guild_user) return std::nullopt;
  const std::string origin = protocol_text::render_protocol_text(protocol_text::Key::GUILD_WHOIS_ORIGIN,
                                                                 context.locale, {{"server", guild_user->peer_server}});
  WhoisFields fields{
      .nickname = nickname,
      .level_text = whois_level_name(context, guild_user->level),
      .online_seconds = now > guild_user->login_time ? now - guild_user->login_time : 0,
      .channels = {},
      .status = "Remote " + origin,
      .shared = guild_user->shared_files,
      .downloads = 0,
      .uploads = 0,
      .link_type = guild_user->link_type,
      .client = guild_user->client,
      .extended = extended,
      .total_downloads = 0,
      .total_uploads = 0,
      .address = "0.0.0.0",
      .port = "0",
      .data_port = "0",
      .mail_host = guild_user->peer_server,
      .server = guild_user->peer_server,
  };
  return build_whois_response(fields, utf8, context.max_payload);
}

}  // namespace korvane::user_services
