#include "commands/login/decision/login_request.hpp"

#include "ascii_case.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "unicode_fold.hpp"
#include "wire_text.hpp"
#include "utf8.hpp"

namespace korvane::login {
namespace {

constexpr std::size_t kClientInfoCharacters = 32;
constexpr std::size_t kMinimumClientInfoBytes = 3;

// The first `count` characters of well-formed UTF-8.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) (void)encoding::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

// The raw bytes without leading and trailing bytes of value 0x20 or below.
std::size_t trimmed_raw_length(std::string_view bytes) {
  std::size_t begin = 0;
  std::size_t end = bytes.size();
  while (begin < end && static_cast<unsigned char>(bytes[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(bytes[end - 1]) <= 0x20) --end;
  return end - begin;
}

bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::int32_t cp = encoding::next_code_point(text, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

bool is_console_word(std::string_view text) {
  return encoding::equal_ignoring_ascii_case(text, "console");
}

bool client_info_acceptable(std::string_view raw, std::string_view trimmed) {
  return trimmed_raw_length(raw) >= kMinimumClientInfoBytes && !has_control_character(trimmed) &&
         !is_console_word(trimmed);
}

ClientBlockVerdict block_verdict(const open_nap_settings::ClientBlockRule& rule, std::string_view client_info,
                                 protocol_text::ProtocolLocale locale) {
  using protocol_text::Key;
  ClientBlockVerdict verdict;
  verdict.rejection = rule.rejection_message.empty()
                          ? protocol_text::render_protocol_text(Key::CLIENT_BLOCK_REJECTION, locale,
                                                                {{"client_info", client_info}})
                          : rule.rejection_message;
  verdict.fallback = protocol_text::render_protocol_text(Key::CLIENT_BLOCK_FALLBACK, locale, {});
  return verdict;
}

}  // namespace

const open_nap_settings::ClientBlockRule* match_client_block_rules(
    std::span<const open_nap_settings::ClientBlockRule> rules, std::string_view client_info) {
  // Folded once a rule is in force: most servers hold none, and every login passes here.
  std::optional<std::string> folded;
  for (const auto& rule : rules) {
    if (!rule.enabled) continue;
    if (!folded) folded = encoding::lowercase_full(client_info);
    const std::string& client = *folded;
    const std::string pattern = encoding::lowercase_full(rule.pattern);
    bool matches = false;
    switch (rule.match_mode) {
      case open_nap_settings::ClientBlockMatchMode::exact: matches = client == pattern; break;
      case open_nap_settings::ClientBlockMatchMode::prefix: matches = client.starts_with(pattern); break;
      case open_nap_settings::ClientBlockMatchMode::contains: matches = client.find(pattern) != std::string::npos; break;
    }
    if (matches) return &rule;
  }
  return nullptr;
}

std::expected<LoginRequest, LoginRequestError> parse_client_info(LoginMessage message,
                                                                 const LoginParseSettings& settings, bool utf8) {
  auto nick = protocol::decode_wire_text(message.nick, utf8);
  if (!nick) return std::unexpected(LoginRequestError{});
  auto decoded_info = protocol::decode_wire_text(message.client_info, utf8);
  if (!decoded_info) return std::unexpected(LoginRequestError{});
  const std::string_view trimmed = encoding::trim_unicode_space(*decoded_info);
  std::string client_info = first_characters(trimmed, kClientInfoCharacters);

  std::optional<ClientBlockVerdict> verdict;
  if (const auto* rule = match_client_block_rules(settings.block_rules, client_info)) {
    verdict = block_verdict(*rule, client_info, settings.locale);
  }
  if (!accounts::validate_user_name(*nick, settings.user_name_mode)) {
    if (verdict) return std::unexpected(LoginRequestError{LoginRequestErrorKind::ClientBlocked, std::move(verdict)});
    return std::unexpected(LoginRequestError{});
  }
  if (!client_info_acceptable(message.client_info, trimmed)) {
    return std::unexpected(LoginRequestError{LoginRequestErrorKind::InvalidClientInfo, std::nullopt});
  }
  LoginRequest request;
  request.name_key = encoding::lowercase_chars(*nick);
  request.nick = std::move(*nick);
  request.client_info = std::move(client_info);
  request.password = std::move(message.password);
  request.data_port = message.data_port;
  request.link_speed = message.link_speed;
  request.client_block = std::move(verdict);
  return request;
}

}  // namespace korvane::login
