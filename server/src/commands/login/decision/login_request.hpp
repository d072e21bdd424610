#pragma once
// The login request of a client, checked before anything else of the login runs: the texts
// decoded in the session's encoding, the user name's rules, the client information's checks,
// and the administrator's blocked-client rules. The password is carried, never examined.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/accounts/user_name_rules.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "protocol/text/key.hpp"
#include "secret.hpp"

namespace korvane::login {

// The arguments of a login message as received.
struct LoginMessage {
  std::string nick;
  protocol::SecretBytes password;
  std::string client_info;
  std::uint16_t data_port = 0;
  std::uint8_t link_speed = 0;
};

// The live client settings the parse reads.
struct LoginParseSettings {
  std::span<const open_nap_settings::ClientBlockRule> block_rules;
  protocol_text::ProtocolLocale locale{};
  accounts::UserNameMode user_name_mode = accounts::UserNameMode::Ascii;
};

struct ClientBlockVerdict {
  std::string rejection;  // the rule's message, or CLIENT_BLOCK_REJECTION with {client_info}
  std::string fallback;   // CLIENT_BLOCK_FALLBACK, when the first cannot be delivered
  friend bool operator==(const ClientBlockVerdict&, const ClientBlockVerdict&) = default;
};

struct LoginRequest {
  std::string nick;
  std::string name_key;
  std::string client_info;  // trimmed, its first 32 characters
  protocol::SecretBytes password;
  std::uint16_t data_port = 0;
  std::uint8_t link_speed = 0;
  std::optional<ClientBlockVerdict> client_block;  // a blocked client with a usable nick
};

enum class LoginRequestErrorKind : std::uint8_t { Undecodable, ClientBlocked, InvalidClientInfo };
struct LoginRequestError {
  LoginRequestErrorKind kind = LoginRequestErrorKind::Undecodable;
  std::optional<ClientBlockVerdict> client_block;  // ClientBlocked only
};

// The first enabled rule whose pattern matches the client text (both lower-cased): "exact"
// equal, "prefix" at its start, "contains" anywhere.
const open_nap_settings::ClientBlockRule* match_client_block_rules(
    std::span<const open_nap_settings::ClientBlockRule> rules, std::string_view client_info);

// utf8: the session negotiated UTF-8 (else strict CP932).
[[nodiscard]] std::expected<LoginRequest, LoginRequestError> parse_client_info(LoginMessage message,
                                                                               const LoginParseSettings& settings,
                                                                               bool utf8);

}  // namespace korvane::login
