#include "protocol/text/renderers/share_renderers.hpp"

#include "protocol/text/encoded_text.hpp"

namespace korvane::protocol_text {

using detail::client_lookup;
using detail::client_render;
using detail::decimal;
using detail::megabytes;
using detail::wire_lookup;
using detail::wire_render;

std::string render_min_share_disconnect_text(ProtocolLocale locale, bool files_rule_failed,
                                             std::string_view server, std::string_view target,
                                             std::uint64_t shared_files,
                                             std::uint64_t shared_bytes) {
  if (files_rule_failed) {
    return render_protocol_text(
        Key::MIN_SHARE_DISCONNECT_FILES, locale,
        {{"server", server}, {"target", target}, {"shared_files", decimal(shared_files)}});
  }
  return render_protocol_text(
      Key::MIN_SHARE_DISCONNECT_SIZE, locale,
      {{"server", server}, {"target", target}, {"shared_mb", decimal(megabytes(shared_bytes))}});
}

std::optional<std::string> render_point_share_blocked_text(
    ProtocolLocale locale, bool utf8, const ShareShortage& shortage, Key operation,
    std::optional<std::string_view> server_name) {
  const std::string_view word = lookup_protocol_text(operation, locale);
  const std::string shared_files = decimal(shortage.shared_files);
  const std::string required_files = decimal(shortage.required_files);
  const std::string shared_mb = decimal(shortage.shared_megabytes);
  const std::string required_mb = decimal(shortage.required_megabytes);
  std::string text;
  switch (shortage.mode) {
    case ShareShortageMode::Files:
      text = render_protocol_text(Key::POINT_SHARE_BLOCKED_FILES, locale,
                                  {{"operation", word},
                                   {"shared_files", shared_files},
                                   {"required_files", required_files}});
      break;
    case ShareShortageMode::Size:
      text = render_protocol_text(
          Key::POINT_SHARE_BLOCKED_SIZE, locale,
          {{"operation", word}, {"shared_mb", shared_mb}, {"required_mb", required_mb}});
      break;
    case ShareShortageMode::Both:
      text = render_protocol_text(Key::POINT_SHARE_BLOCKED_BOTH, locale,
                                  {{"operation", word},
                                   {"shared_files", shared_files},
                                   {"required_files", required_files},
                                   {"shared_mb", shared_mb},
                                   {"required_mb", required_mb}});
      break;
  }
  if (server_name) text = "<" + std::string(*server_name) + "> " + text;
  return detail::client_encoded(text, utf8);
}

std::optional<std::string> render_remote_search_blocked_text(ProtocolLocale locale, bool utf8,
                                                             std::string_view server_name,
                                                             std::uint64_t shared_files,
                                                             std::uint64_t required_files) {
  return client_render(Key::REMOTE_SEARCH_BLOCKED, locale, utf8,
                       {{"server_name", server_name},
                        {"shared_files", decimal(shared_files)},
                        {"required_files", decimal(required_files)}});
}

std::optional<std::string> render_blocked_share_note_text(ProtocolLocale locale, bool utf8,
                                                          bool moderators) {
  return client_lookup(moderators ? Key::BLOCKED_SHARE_MODS_NOTE : Key::BLOCKED_SHARE_USERS_NOTE,
                       locale, utf8);
}

std::optional<std::string> render_blocked_share_row_text(ProtocolLocale locale, bool utf8,
                                                         std::string_view level_name,
                                                         std::string_view nickname,
                                                         std::string_view ip,
                                                         std::uint64_t blocked) {
  return client_render(Key::BLOCKED_SHARE_ROW, locale, utf8,
                       {{"level_name", level_name},
                        {"nickname", nickname},
                        {"ip", ip},
                        {"blocked", decimal(blocked)}});
}

std::optional<std::string> render_blocked_list_row_text(ProtocolLocale locale, bool utf8,
                                                        std::string_view rule) {
  return client_render(Key::BLOCKED_LIST_ROW, locale, utf8, {{"rule", rule}});
}

std::optional<std::string> render_blocked_transfer_port_text(ProtocolLocale locale, bool utf8,
                                                             std::uint16_t data_port) {
  return client_render(Key::BLOCKED_TRANSFER_PORT, locale, utf8,
                       {{"data_port", decimal(data_port)}});
}

std::optional<std::string> render_initial_shares_pending_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::INITIAL_SHARES_PENDING, locale, utf8);
}

std::optional<std::string> render_transfer_leech_text(ProtocolLocale locale, bool utf8,
                                                      std::string_view role_display_name) {
  return client_render(Key::TRANSFER_LEECH, locale, utf8, {{"role_display_name", role_display_name}});
}

std::optional<std::string> render_transfer_firewall_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::TRANSFER_FIREWALL, locale, utf8);
}

std::optional<std::string> render_transfer_own_share_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::TRANSFER_OWN_SHARE, locale, utf8);
}

std::optional<std::string> render_guild_transfer_refused_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::GUILD_TRANSFER_REFUSED, locale, utf8);
}

std::optional<std::string> render_point_download_refused_text(ProtocolLocale locale, bool utf8,
                                                              std::int64_t credit, bool firewall) {
  const Key key = firewall ? Key::POINT_FIREWALL_DOWNLOAD_REFUSED : Key::POINT_DOWNLOAD_REFUSED;
  return client_render(key, locale, utf8, {{"credit", std::to_string(credit)}});
}

std::optional<std::string> render_direct_browse_firewall_text(ProtocolLocale locale, bool utf8,
                                                              std::optional<std::string_view> target) {
  return client_render(Key::DIRECT_BROWSE_FIREWALL, locale, utf8, {{"target", target.value_or("$1")}});
}

std::optional<std::string> encode_direct_browse_leech_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::DIRECT_BROWSE_LEECH, locale, utf8);
}

std::optional<std::string> render_share_unavailable_text(ProtocolLocale locale, bool utf8) {
  return client_lookup(Key::SHARE_UNAVAILABLE, locale, utf8);
}

std::optional<std::string> render_share_limit_text(ProtocolLocale locale, bool utf8,
                                                   bool server_total, std::string_view filename) {
  return wire_render(server_total ? Key::SHARE_TOTAL_LIMIT : Key::SHARE_LIMIT, locale, utf8,
                     {{"filename", filename}});
}

std::optional<std::string> render_min_share_files_text(ProtocolLocale locale, bool utf8,
                                                       std::uint64_t required,
                                                       std::uint64_t actual) {
  return wire_render(Key::MIN_SHARE_FILES, locale, utf8,
                     {{"required", decimal(required)}, {"actual", decimal(actual)}});
}

std::optional<std::string> render_min_share_size_text(ProtocolLocale locale, bool utf8,
                                                      std::uint64_t required_bytes,
                                                      std::uint64_t actual_bytes) {
  return wire_render(Key::MIN_SHARE_SIZE, locale, utf8,
                     {{"required", decimal(megabytes(required_bytes))},
                      {"actual", decimal(megabytes(actual_bytes))}});
}

std::optional<std::string> render_share_invalid_search_text(ProtocolLocale locale, bool utf8) {
  return wire_lookup(Key::SHARE_INVALID_SEARCH, locale, utf8);
}

std::optional<std::string> render_share_invalid_arguments_text(ProtocolLocale locale, bool utf8) {
  return wire_lookup(Key::SHARE_INVALID_ARGUMENTS, locale, utf8);
}

std::optional<std::string> render_share_10300_text(ProtocolLocale locale, bool utf8) {
  return wire_lookup(Key::SHARE_10300, locale, utf8);
}

}  // namespace korvane::protocol_text
