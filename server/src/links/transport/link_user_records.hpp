#pragma once
// The link messages that describe online users and points: the user records 8012 and 8013 with
// their dialect and korvane-ext1 tails, the credential they carry, the points update 8017, and
// the notice-mode bits a login derives. Pure codecs; the credential is a secret and every
// buffer that held it is wiped.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/security/application_secret.hpp"
#include "links/transport/link_text_codec.hpp"
#include "secret.hpp"
#include "wire_message.hpp"

namespace korvane::server_link_transport {

inline constexpr std::uint8_t kConsentUnknown = 255;
inline constexpr std::int64_t kConsoleLevel = 5;

// What a user record carries besides its credential, as the session registry provides it.
struct LinkUserFields {
  std::string name;
  std::string third_text;
  std::int64_t level = 1;
  std::uint32_t value4 = 0;
  std::uint16_t value5 = 0;
  std::uint64_t value6 = 0;
  std::uint64_t value7 = 0;
  std::uint64_t value8 = 0;
  std::uint64_t value9 = 0;
  std::int64_t value10 = 0;
  std::int64_t value11 = 0;
  std::uint8_t value12 = 0;
  std::uint64_t value13 = 0;
  std::int32_t link_id = 0;  // the user's home server
  std::uint8_t flag_byte = 0;
  std::optional<std::uint64_t> account_state_word;  // none without an account
  std::uint64_t state_word = 0;
  std::optional<std::int64_t> balance;
  std::uint8_t consent_state = kConsentUnknown;
  std::optional<Ipv6Bytes> ipv6;
};

struct UserRecordMessage {  // 8012 or 8013 as received
  std::optional<std::int32_t> points;
  std::int64_t level = 1;
  std::string name;
  protocol::SecretBytes credential;
  std::string third_text;
  std::uint64_t value6 = 0;
  std::uint64_t value7 = 0;
  std::int64_t value8 = 0;
  std::int64_t value9 = 0;
  std::int64_t value10 = -1;
  std::int64_t value11 = -1;
  std::uint64_t value13 = 0;
  std::uint64_t value15 = 0;
  std::int64_t state_word = 0;
  std::uint32_t value4 = 0;
  std::int32_t link_id = 0;
  std::optional<Ipv6Bytes> ipv6;
  std::uint8_t consent_state = kConsentUnknown;
  std::uint16_t value5 = 0;
  std::uint8_t value12 = 0;
};

struct PointsUpdateMessage {  // 8017
  std::string name;
  std::int32_t balance = 0;
};

// The user record of a dialect (SlavaNap23 peers get the SlavaNap24 form). None when a text
// cannot be encoded or the credential is not UTF-8.
[[nodiscard]] std::optional<protocol::WireMessage> encode_user_record_8013(const LinkUserFields& user,
                                                                           const protocol::SecretBytes& credential,
                                                                           LinkDialect dialect);
// The same record as an 8012 frame written straight into a frame builder.
void write_user_record_frame(LinkFrameBuilder& builder, const LinkUserFields& user,
                             const protocol::SecretBytes& credential, LinkDialect dialect);
[[nodiscard]] std::optional<UserRecordMessage> decode_user_record(const protocol::WireMessage& message,
                                                                  LinkTextMode mode, LinkDialect dialect);

// The points update for Korvane and FaceNap peers; none for the others.
[[nodiscard]] std::optional<protocol::WireMessage> encode_points_update(const LinkUserFields& user,
                                                                        std::optional<std::int64_t> balance,
                                                                        LinkDialect dialect);
[[nodiscard]] std::optional<PointsUpdateMessage> decode_points_update(const protocol::WireMessage& message,
                                                                      LinkTextMode mode);

// The credential of a user record.
struct LinkCredentialUser {
  std::int64_t level = 1;
  bool registered = false;
  protocol::SecretBytes session_password;
  std::uint64_t state_word = 0;
};
struct LinkCredentialAccount {
  std::optional<std::vector<std::uint8_t>> sealed_password;
  std::uint8_t credential_encoding = 0;  // 1: the stored form is already the credential
  std::uint64_t state_word = 0;
};
struct LinkCredential {
  protocol::SecretBytes credential;
  std::optional<std::uint64_t> account_state_word;
  std::uint64_t user_state_word = 0;
};
enum class LinkCredentialError : std::uint8_t { MissingKey, SealedPassword, RegisteredWithoutAccount };
[[nodiscard]] std::expected<LinkCredential, LinkCredentialError> build_link_credential(
    const LinkCredentialUser& user, const LinkCredentialAccount* account, const security::ApplicationKey* key);

// The mode mask with the notice bits replaced by the seven preferences and the whois flag.
std::uint64_t pack_notice_mode_bits(std::uint64_t mask, const std::array<std::uint8_t, 7>& preferences,
                                    bool whois);

}  // namespace korvane::server_link_transport
