#include "links/transport/link_user_records.hpp"

#include <span>

#include "arguments.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"
#include "links/transport/link_field_readers.hpp"
#include "message_types.hpp"
#include "messages/transfers/speed_change.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::server_link_transport {
namespace {

constexpr std::size_t kUserRecordBaseArguments = 17;
constexpr std::size_t kPointsArgument = 17;
constexpr std::size_t kMarkerArgument = 18;
constexpr std::size_t kExt1WithConsent = 20;
constexpr std::size_t kExt1WithAddress = 21;
constexpr std::size_t kPointsUpdateBalance = 9;
constexpr std::size_t kMinSealedBytes = 12;
constexpr std::uint8_t kStoredFormIsCredential = 1;
constexpr std::uint64_t kNoticeModeBits = 0x1004860b;
constexpr std::array<std::uint64_t, 7> kPreferenceBits = {0x1, 0x2, 0x400, 0x200, 0x8000, 0x10000000, 0x8};
constexpr std::uint64_t kWhoisBit = 0x40000;

// A dialect a user record is written for: SlavaNap23 peers read the SlavaNap24 form.
LinkDialect record_dialect(LinkDialect dialect) {
  return dialect == LinkDialect::SlavaNap23 ? LinkDialect::SlavaNap24 : dialect;
}

void append_text(LinkMessageBuilder& b, std::string_view t) { append_link_text_arg(b, t); }
void append_text(LinkFrameBuilder& b, std::string_view t) { append_link_frame_text_arg(b, t); }
void append_u64(LinkMessageBuilder& b, std::uint64_t v) { append_link_u64_arg(b, v); }
void append_u64(LinkFrameBuilder& b, std::uint64_t v) { append_frame_u64_arg(b, v); }
void append_i64(LinkMessageBuilder& b, std::int64_t v) { append_link_i64_arg(b, v); }
void append_i64(LinkFrameBuilder& b, std::int64_t v) { append_frame_i64_arg(b, v); }
void append_i32(LinkMessageBuilder& b, std::int32_t v) { append_link_i32_arg(b, v); }
void append_i32(LinkFrameBuilder& b, std::int32_t v) { append_frame_i32_arg(b, v); }
void append_tail(LinkMessageBuilder& b, LinkDialect d, std::optional<std::int64_t> balance, bool console) {
  append_dialect_tail(b, d, balance, console);
}
void append_tail(LinkFrameBuilder& b, LinkDialect d, std::optional<std::int64_t> balance, bool console) {
  append_frame_dialect_tail(b, d, balance, console);
}
void append_ext1(LinkMessageBuilder& b, std::uint8_t consent, const std::optional<Ipv6Bytes>& address) {
  append_korvane_ext1_tail(b, consent, address);
}
void append_ext1(LinkFrameBuilder& b, std::uint8_t consent, const std::optional<Ipv6Bytes>& address) {
  append_korvane_ext1_frame_tail(b, consent, address);
}

template <class Builder>
void write_user_record(Builder& builder, const LinkUserFields& user, const protocol::SecretBytes& credential,
                       LinkDialect dialect) {
  const auto secret = credential.expose();
  if (!encoding::is_valid_utf8(secret.view())) builder.fail();
  append_text(builder, user.name);
  append_text(builder, secret.view());
  append_text(builder, user.third_text);
  append_i64(builder, user.level);
  append_u64(builder, user.value4);
  append_u64(builder, user.value5);
  append_u64(builder, user.value6);
  append_u64(builder, user.value7);
  append_u64(builder, user.value8);
  append_u64(builder, user.value9);
  append_i64(builder, user.value10);
  append_i64(builder, user.value11);
  append_u64(builder, user.value12);
  append_u64(builder, user.value13);
  append_i32(builder, user.link_id);
  append_u64(builder, (user.account_state_word.value_or(0) & 1) + 2 * std::uint64_t{user.flag_byte});
  append_u64(builder, user.state_word);
  const LinkDialect written = record_dialect(dialect);
  append_tail(builder, written, user.balance, user.level == kConsoleLevel);
  if (written == LinkDialect::Korvane) append_ext1(builder, user.consent_state, user.ipv6);
}

// The low 16 bits of an integer literal, or the fallback when it is none.
std::uint16_t low_16_bits(std::string_view text, std::uint16_t fallback) {
  const auto value = protocol::parse_integer_literal(text);
  return value ? static_cast<std::uint16_t>(*value & 0xFFFF) : fallback;
}

std::int64_t signed_low_16_bits(std::string_view text, std::int64_t fallback) {
  const auto value = protocol::parse_integer_literal(text);
  return value ? static_cast<std::int16_t>(*value & 0xFFFF) : fallback;
}

std::uint8_t read_u8(std::string_view text) {
  const auto value = parse_link_port(text);
  return value && *value <= 0xFF ? static_cast<std::uint8_t>(*value) : 0;
}

}  // namespace

std::optional<protocol::WireMessage> encode_user_record_8013(const LinkUserFields& user,
                                                             const protocol::SecretBytes& credential,
                                                             LinkDialect dialect) {
  LinkMessageBuilder builder(kLinkTextCp932);
  write_user_record(builder, user, credential, dialect);
  return std::move(builder).finish(protocol::kLinkUserReannounceType);
}

void write_user_record_frame(LinkFrameBuilder& builder, const LinkUserFields& user,
                             const protocol::SecretBytes& credential, LinkDialect dialect) {
  write_user_record(builder, user, credential, dialect);
}

std::optional<UserRecordMessage> decode_user_record(const protocol::WireMessage& message, LinkTextMode mode,
                                                    LinkDialect dialect) {
  if (message.type != protocol::kLinkUserRecordType && message.type != protocol::kLinkUserReannounceType) {
    return std::nullopt;
  }
  auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments) return std::nullopt;
  auto& a = *arguments;
  if (a.size() < kUserRecordBaseArguments) {
    wipe_link_arguments(a);
    return std::nullopt;
  }
  const auto link_id = protocol::parse_decimal_integer(a[14]);
  if (!link_id) {
    wipe_link_arguments(a);
    return std::nullopt;
  }
  UserRecordMessage record;
  record.name = a[0];
  record.credential = protocol::SecretBytes::take_from(a[1]);
  record.third_text = a[2];
  record.level = parse_link_level(a[3]);
  record.value4 = static_cast<std::uint32_t>(parse_lenient_i32(a[4]));
  record.value5 = low_16_bits(a[5], 0);
  record.value6 = low_16_bits(a[6], 0);
  record.value7 = low_16_bits(a[7], 0);
  record.value8 = signed_low_16_bits(a[8], 0);
  record.value9 = signed_low_16_bits(a[9], 0);
  record.value10 = signed_low_16_bits(a[10], -1);
  record.value11 = signed_low_16_bits(a[11], -1);
  record.value12 = read_u8(a[12]);
  record.value13 = low_16_bits(a[13], 0);
  record.link_id = static_cast<std::int32_t>(*link_id);
  record.value15 = low_16_bits(a[15], 0);
  record.state_word = std::max<std::int64_t>(parse_lenient_i64(a[16]), 0);
  if (dialect == LinkDialect::Korvane || dialect == LinkDialect::FaceNap) {
    record.points = optional_i32_arg(a, kPointsArgument);
  }
  if (dialect == LinkDialect::Korvane && a.size() >= kExt1WithConsent && a[kMarkerArgument] == kKorvaneExt1Marker) {
    const std::string& digit = a[kMarkerArgument + 1];
    record.consent_state = digit.size() == 1 && digit[0] >= '1' && digit[0] <= '4'
                               ? static_cast<std::uint8_t>(digit[0] - '1')
                               : kConsentUnknown;
    if (a.size() >= kExt1WithAddress) record.ipv6 = parse_ipv6_text(a[kMarkerArgument + 2]);
  }
  wipe_link_arguments(a);
  return record;
}

std::optional<protocol::WireMessage> encode_points_update(const LinkUserFields& user,
                                                          std::optional<std::int64_t> balance,
                                                          LinkDialect dialect) {
  if (dialect != LinkDialect::Korvane && dialect != LinkDialect::FaceNap) return std::nullopt;
  const auto name = protocol::encode_client_text_owned(user.name, false);
  if (!name) return std::nullopt;
  auto base = protocol::encode_link_user_update(protocol::LinkUserValues{
      .name = *name,
      .value_1 = static_cast<std::uint16_t>(user.value6),
      .value_2 = static_cast<std::uint16_t>(user.value7),
      .value_3 = static_cast<std::int16_t>(user.value8),
      .value_4 = static_cast<std::int16_t>(user.value9),
      .value_5 = static_cast<std::int16_t>(user.value10),
      .value_6 = static_cast<std::int16_t>(user.value11),
      .link_speed = user.value12,
      .value_7 = static_cast<std::uint16_t>(user.value13)});
  if (!base) return std::nullopt;
  LinkMessageBuilder builder(kLinkTextCp932);
  builder.buffer().assign(base->payload.view());
  append_dialect_tail(builder, dialect, balance, user.level == kConsoleLevel);
  return std::move(builder).finish(protocol::kLinkUserUpdateType);
}

std::optional<PointsUpdateMessage> decode_points_update(const protocol::WireMessage& message, LinkTextMode mode) {
  if (message.type != protocol::kLinkUserUpdateType) return std::nullopt;
  const auto arguments = split_link_arguments(message.payload.view(), mode);
  if (!arguments || arguments->empty()) return std::nullopt;
  const auto balance = optional_i32_arg(*arguments, kPointsUpdateBalance);
  if (!balance) return std::nullopt;
  return PointsUpdateMessage{arguments->front(), *balance};
}

std::expected<LinkCredential, LinkCredentialError> build_link_credential(const LinkCredentialUser& user,
                                                                         const LinkCredentialAccount* account,
                                                                         const security::ApplicationKey* key) {
  if (account == nullptr) {
    if (user.registered) return std::unexpected(LinkCredentialError::RegisteredWithoutAccount);
    protocol::SecretBytes credential = user.level == kConsoleLevel
                                           ? user.session_password
                                           : security::slavanap_encode_password(user.session_password);
    return LinkCredential{std::move(credential), std::nullopt, user.state_word};
  }
  if (key == nullptr) return std::unexpected(LinkCredentialError::MissingKey);
  if (!account->sealed_password || account->sealed_password->size() < kMinSealedBytes) {
    return std::unexpected(LinkCredentialError::SealedPassword);
  }
  auto opened = security::open_with_application_key(
      *key, std::span<const std::uint8_t>(account->sealed_password->data(), account->sealed_password->size()));
  if (!opened) return std::unexpected(LinkCredentialError::SealedPassword);
  protocol::SecretBytes credential = account->credential_encoding == kStoredFormIsCredential
                                         ? std::move(*opened)
                                         : security::slavanap_encode_password(*opened);
  return LinkCredential{std::move(credential), account->state_word, user.state_word};
}

std::uint64_t pack_notice_mode_bits(std::uint64_t mask, const std::array<std::uint8_t, 7>& preferences, bool whois) {
  mask &= ~kNoticeModeBits;
  for (std::size_t i = 0; i < preferences.size(); ++i) {
    if (preferences[i] != 0) mask |= kPreferenceBits[i];
  }
  if (whois) mask |= kWhoisBit;
  return mask;
}

}  // namespace korvane::server_link_transport
