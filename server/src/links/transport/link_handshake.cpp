#include "links/transport/link_handshake.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "arguments.hpp"
#include "ascii_case.hpp"
#include "links/transport/link_field_readers.hpp"
#include "message_types.hpp"
#include "utf8.hpp"
#include "utf8_lossy.hpp"

namespace korvane::server_link_transport {
namespace {

constexpr std::size_t kHelloArguments = 9;
constexpr std::size_t kReplyArguments = 4;
constexpr std::string_view kBuild18Marker = "0";
constexpr std::string_view kKorvaneSoftwarePrefix = "Korvane Server ";
constexpr std::string_view kFaceNapSoftwarePrefix = "face nap";
constexpr std::size_t kProofDigits = 32;

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::vector<std::string_view> ascii_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && protocol::is_ascii_whitespace(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t start = at;
    while (at < text.size() && !protocol::is_ascii_whitespace(static_cast<unsigned char>(text[at]))) ++at;
    if (at > start) tokens.push_back(text.substr(start, at - start));
  }
  return tokens;
}

// The proof digits written into `out` (32 bytes); the digest is wiped.
void write_proof(std::string_view challenge, const protocol::SecretBytes& password, std::span<char> out) {
  const auto secret = password.expose();
  std::string input;
  input.reserve(challenge.size() + secret.size());
  input.append(challenge);
  input.append(secret.view());
  std::array<unsigned char, 16> digest{};
  unsigned int length = 0;
  const bool done = EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_md5(), nullptr) == 1 &&
                    length == digest.size();
  OPENSSL_cleanse(input.data(), input.size());
  // MD5 of bytes in memory fails only when OpenSSL cannot load its default provider; a wrong
  // proof would be worse than stopping.
  if (!done) std::abort();
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  OPENSSL_cleanse(digest.data(), digest.size());
}

}  // namespace

std::optional<std::int32_t> parse_link_id(std::string_view text) {
  const auto value = protocol::parse_decimal_integer(text);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

std::optional<protocol::WireMessage> encode_link_hello(std::string_view own_name, std::uint16_t own_port,
                                                       const LinkIdentityTexts& identity,
                                                       std::span<const std::int32_t> known_link_ids,
                                                       bool build_is_19) {
  std::vector<std::int32_t> ids(known_link_ids.begin(), known_link_ids.end());
  ids.push_back(identity.link_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string id_list;
  for (const auto id : ids) protocol::push_decimal_argument(id_list, static_cast<std::uint64_t>(id));

  LinkMessageBuilder builder(kLinkTextCp932);
  append_link_text_arg(builder, own_name);
  append_link_u16_arg(builder, own_port);
  append_link_text_arg(builder, identity.software);
  append_link_text_arg(builder, build_is_19 ? kNetworkBuild19 : kNetworkBuild18);
  append_link_i32_arg(builder, identity.link_id);
  append_link_text_arg(builder, identity.server_name);
  append_link_text_arg(builder, identity.extra);
  append_link_text_arg(builder, identity.server_name);
  append_link_text_arg(builder, id_list);
  return std::move(builder).finish(protocol::kLinkHelloType);
}

std::optional<std::vector<std::string>> parse_link_name_list(std::string_view text) {
  std::vector<std::string> names;
  for (const auto token : ascii_tokens(text)) {
    const bool repeated = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return encoding::equal_ignoring_ascii_case(name, token);
    });
    if (repeated) return std::nullopt;
    names.emplace_back(token);
  }
  return names;
}

std::optional<std::vector<std::int32_t>> parse_link_id_list(std::string_view text) {
  std::vector<std::int32_t> ids;
  for (const auto token : ascii_tokens(text)) {
    const auto id = parse_link_id(token);
    if (!id || std::find(ids.begin(), ids.end(), *id) != ids.end()) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

std::optional<LinkHello> decode_link_hello(const protocol::WireMessage& message) {
  if (message.type != protocol::kLinkHelloType) return std::nullopt;
  auto arguments = split_link_arguments(message.payload.view(), kLinkTextCp932);
  if (!arguments || arguments->size() != kHelloArguments) return std::nullopt;
  auto& a = *arguments;
  const auto port = parse_link_port(a[1]);
  if (!port || a[0].empty() || has_control_byte(a[0])) return std::nullopt;
  const auto link_id = parse_link_id(a[4]);
  if (!link_id) return std::nullopt;
  auto names = parse_link_name_list(a[7]);
  if (!names || std::none_of(names->begin(), names->end(), [&](const std::string& name) {
        return encoding::equal_ignoring_ascii_case(name, a[5]);
      })) {
    return std::nullopt;
  }
  auto ids = parse_link_id_list(a[8]);
  if (!ids || std::find(ids->begin(), ids->end(), *link_id) == ids->end()) return std::nullopt;
  return LinkHello{encoding::ascii_lowercase(a[0]), *port, std::move(a[2]), std::move(a[3]), *link_id,
                   std::move(a[5]), std::move(a[6]), std::move(*names), std::move(*ids)};
}

std::optional<protocol::WireMessage> encode_link_hello_reply(const LinkIdentityTexts& identity,
                                                             bool peer_build_is_19) {
  LinkMessageBuilder builder(kLinkTextCp932);
  append_link_text_arg(builder, identity.software);
  append_link_i32_arg(builder, identity.link_id);
  append_link_text_arg(builder, identity.server_name);
  append_link_text_arg(builder, identity.extra);
  if (!peer_build_is_19) append_link_text_arg(builder, kBuild18Marker);
  return std::move(builder).finish(protocol::kLinkHelloReplyType);
}

std::optional<LinkHelloReply> decode_link_hello_reply(const protocol::WireMessage& message) {
  if (message.type != protocol::kLinkHelloReplyType) return std::nullopt;
  auto arguments = split_link_arguments(message.payload.view(), kLinkTextCp932);
  if (!arguments || arguments->size() < kReplyArguments) return std::nullopt;
  auto& a = *arguments;
  const auto link_id = parse_link_id(a[1]);
  if (!link_id) return std::nullopt;
  return LinkHelloReply{std::move(a[0]), *link_id, std::move(a[2]), std::move(a[3])};
}

std::optional<std::string> encode_link_challenge(std::uint16_t challenge) {
  if (challenge == kUnusableChallenge) return std::nullopt;
  return std::to_string(challenge);
}

std::optional<std::string> decode_link_challenge(const protocol::WireMessage& message) {
  if (message.type != protocol::kLinkChallengeType) return std::nullopt;
  const std::string_view text = message.payload.view();
  if (!encoding::is_valid_utf8(text)) return std::nullopt;
  const auto value = parse_link_port(text);
  if (!value || *value == kUnusableChallenge || std::to_string(*value) != text) return std::nullopt;
  return std::string(text);
}

protocol::SecretBytes compute_link_proof(std::string_view challenge, const protocol::SecretBytes& password) {
  return protocol::SecretBytes::build(kProofDigits,
                                      [&](std::span<char> out) { write_proof(challenge, password, out); });
}

bool verify_link_proof(std::string_view challenge, const protocol::SecretBytes& password,
                       const protocol::WireMessage& message) {
  if (message.type != protocol::kLinkProofType || message.payload.size() != kProofDigits) return false;
  const protocol::SecretBytes expected = compute_link_proof(challenge, password);
  return CRYPTO_memcmp(expected.expose().data(), message.payload.data(), kProofDigits) == 0;
}

bool peer_runs_korvane_server(std::string_view peer_software) {
  return peer_software.starts_with(kKorvaneSoftwarePrefix);
}

LinkDialect classify_link_dialect(bool build_is_19, std::string_view peer_software) {
  if (build_is_19) {
    return peer_runs_korvane_server(peer_software) ? LinkDialect::Korvane : LinkDialect::SlavaNap24;
  }
  const bool face_nap = peer_software.size() >= kFaceNapSoftwarePrefix.size() &&
                        encoding::equal_ignoring_ascii_case(peer_software.substr(0, kFaceNapSoftwarePrefix.size()),
                                                            kFaceNapSoftwarePrefix);
  return face_nap ? LinkDialect::FaceNap : LinkDialect::SlavaNap23;
}

std::string link_log_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const std::int32_t cp = encoding::next_code_point(text, at);
    if (cp == encoding::kInvalidUtf8 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      shown.push_back(' ');
    } else {
      shown.append(text.substr(start, at - start));
    }
  }
  return shown;
}

std::string format_link_dialect_line(std::string_view direction, std::string_view host, std::uint16_t port,
                                     bool build_is_19, LinkDialect dialect, std::string_view peer_software) {
  std::string line = "KORVANE_SERVER_LINK_DIALECT direction=";
  line.append(direction);
  line.append(" host=");
  line.append(link_log_text(encoding::ascii_lowercase(host)));
  line.append(" port=");
  line.append(std::to_string(port));
  line.append(" network_build=");
  line.append(build_is_19 ? kNetworkBuild19 : kNetworkBuild18);
  line.append(" dialect=");
  line.append(link_dialect_name(dialect));
  line.append(" version=");
  line.append(link_log_text(peer_software));
  line.push_back('\n');
  return line;
}

void log_link_dialect(std::string_view direction, std::string_view host, std::uint16_t port, bool build_is_19,
                      LinkDialect dialect, std::string_view peer_software, const LinkLogSink& log) {
  if (log) log(format_link_dialect_line(direction, host, port, build_is_19, dialect, peer_software));
}

std::optional<protocol::WireMessage> unwrap_handshake_message(const protocol::WireMessage& message,
                                                              CompressedLinkFrameReader& reader,
                                                              std::size_t max_inner_payload) {
  if (message.type != protocol::kLinkCompressedType) return message;
  auto frames = reader.decode(message.payload.view(), max_inner_payload);
  if (!frames || frames->size() != 1) return std::nullopt;
  return std::move(frames->front());
}

std::string decode_link_refusal_text(std::string_view payload) {
  return encoding::decode_leniently(payload, false);
}

std::optional<std::string_view> link_refusal_cause(std::string_view reason) {
  if (reason == kLinkNoRowRefusal) return "row_off_or_missing";
  return std::nullopt;
}

}  // namespace korvane::server_link_transport
