#include "base/security/password_hash.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>

namespace korvane::security {
namespace {

constexpr std::size_t kMaxPhcNameLength = 32;
constexpr std::size_t kMinArgon2OutputBytes = 10;
constexpr std::size_t kMaxArgon2OutputBytes = 64;
constexpr std::string_view kVersionPrefix = "v=";

struct Argon2Algorithm {
  std::string_view name;
  argon2_type type;
};

constexpr std::array<Argon2Algorithm, 3> kArgon2Algorithms{{
    {"argon2i", Argon2_i},
    {"argon2d", Argon2_d},
    {"argon2id", Argon2_id},
}};

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool is_value_char(char c) { return is_b64_char(c) || c == '.' || c == '-'; }

bool is_phc_name(std::string_view text) {
  return !text.empty() && text.size() <= kMaxPhcNameLength &&
         std::ranges::all_of(text, is_name_char);
}

std::size_t b64_decoded_length(std::size_t characters) { return characters * 3 / 4; }

bool is_phc_value(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_value_char);
}

// B64 without padding: a length of 1 modulo 4 holds no whole byte.
bool is_b64_text(std::string_view text) {
  return !text.empty() && text.size() % 4 != 1 && std::ranges::all_of(text, is_b64_char);
}

std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t dollar = text.find('$');
    fields.push_back(text.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    text.remove_prefix(dollar + 1);
  }
  return fields;
}

std::optional<std::vector<PhcParameter>> parse_parameters(std::string_view field) {
  std::vector<PhcParameter> parameters;
  while (true) {
    const std::size_t comma = field.find(',');
    const std::string_view item = field.substr(0, comma);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos || !is_phc_name(item.substr(0, equals)) ||
        !is_phc_value(item.substr(equals + 1))) {
      return std::nullopt;
    }
    parameters.push_back(
        {std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))});
    if (comma == std::string_view::npos) return parameters;
    field.remove_prefix(comma + 1);
  }
}

std::optional<argon2_type> argon2_type_of(std::string_view algorithm) {
  const auto* found = std::ranges::find(kArgon2Algorithms, algorithm, &Argon2Algorithm::name);
  if (found == kArgon2Algorithms.end()) return std::nullopt;
  return found->type;
}

// The bytes of an unpadded B64 text (the PHC salt and hash); none for other characters.
std::optional<std::vector<unsigned char>> decode_b64(std::string_view text) {
  if (!is_b64_text(text)) return std::nullopt;
  std::string padded(text);
  const std::size_t padding = (4 - padded.size() % 4) % 4;
  padded.append(padding, '=');
  std::vector<unsigned char> bytes(padded.size() / 4 * 3);
  const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                      static_cast<int>(padded.size()));
  if (written < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(written) - padding);
  return bytes;
}

// A fresh salt, then the PHC string of the Argon2id hash at the given costs, one lane and
// kArgon2OutputBytes of output. Any failure is PasswordHash.
std::expected<std::string, db::StoreError> hash_password_at(std::string_view password,
                                                            std::uint32_t passes,
                                                            std::uint32_t memory_kib) {
  const db::StoreError failure(db::StoreErrorKind::PasswordHash);
  if (password.size() > UINT32_MAX) return std::unexpected(failure);
  std::array<unsigned char, kArgon2SaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::unexpected(failure);
  // Both costs write no longer a string than the full cost does.
  std::array<char, kPasswordHashTextLength + 1> encoded{};
  const int result =
      argon2id_hash_encoded(passes, memory_kib, kArgon2Lanes, password.data(), password.size(),
                            salt.data(), salt.size(), kArgon2OutputBytes, encoded.data(),
                            encoded.size());
  if (result != ARGON2_OK) return std::unexpected(failure);
  return std::string(encoded.data());
}

}  // namespace

std::optional<ParsedPasswordHash> parse_password_hash(std::string_view text) {
  if (text.empty() || text.front() != '$') return std::nullopt;
  const std::vector<std::string_view> fields = split_fields(text.substr(1));
  ParsedPasswordHash parsed;
  parsed.text = std::string(text);
  if (!is_phc_name(fields[0])) return std::nullopt;
  parsed.algorithm = std::string(fields[0]);
  std::size_t next = 1;
  if (next < fields.size() && fields[next].starts_with(kVersionPrefix) &&
      fields[next].find(',') == std::string_view::npos) {
    parsed.version = parse_decimal(fields[next].substr(kVersionPrefix.size()));
    if (!parsed.version) return std::nullopt;
    ++next;
  }
  if (next < fields.size() && fields[next].find('=') != std::string_view::npos) {
    auto parameters = parse_parameters(fields[next]);
    if (!parameters) return std::nullopt;
    parsed.parameters = std::move(*parameters);
    ++next;
  }
  if (next < fields.size()) {
    if (!is_phc_value(fields[next])) return std::nullopt;
    parsed.salt = std::string(fields[next++]);
  }
  if (next < fields.size()) {
    if (!is_b64_text(fields[next])) return std::nullopt;
    parsed.hash = std::string(fields[next++]);
  }
  if (next != fields.size()) return std::nullopt;
  return parsed;
}

std::optional<Argon2Costs> argon2_costs(const ParsedPasswordHash& parsed) {
  if (parsed.parameters.size() != 3) return std::nullopt;
  std::optional<std::uint32_t> memory_kib;
  std::optional<std::uint32_t> passes;
  std::optional<std::uint32_t> lanes;
  for (const PhcParameter& parameter : parsed.parameters) {
    std::optional<std::uint32_t>* slot = parameter.name == "m"   ? &memory_kib
                                         : parameter.name == "t" ? &passes
                                         : parameter.name == "p" ? &lanes
                                                                 : nullptr;
    if (slot == nullptr || slot->has_value()) return std::nullopt;
    *slot = parse_decimal(parameter.value);
    if (!slot->has_value()) return std::nullopt;
  }
  return Argon2Costs{*memory_kib, *passes, *lanes};
}

bool is_own_argon2id_hash(const ParsedPasswordHash& parsed) {
  return parsed.algorithm == "argon2id" && parsed.version == ARGON2_VERSION_13 &&
         argon2_costs(parsed) == Argon2Costs{kArgon2MemoryKib, kArgon2TimeCost, kArgon2Lanes} &&
         parsed.salt && !parsed.salt->empty() && parsed.hash &&
         b64_decoded_length(parsed.hash->size()) == kArgon2OutputBytes;
}

std::expected<std::string, db::StoreError> hash_password(std::string_view password) {
  return hash_password_at(password, kArgon2TimeCost, kArgon2MemoryKib);
}

std::expected<std::string, db::StoreError> quick_hash_password(std::string_view password) {
  return hash_password_at(password, kQuickArgon2TimeCost, kQuickArgon2MemoryKib);
}

std::expected<bool, db::StoreError> verify_password_hash(std::string_view stored,
                                                         std::string_view candidate) {
  const auto parsed = parse_password_hash(stored);
  if (!parsed) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidStoredAccount));
  const auto type = argon2_type_of(parsed->algorithm);
  if (!type || !parsed->hash || candidate.size() > UINT32_MAX) return false;
  const std::uint32_t version = parsed->version.value_or(ARGON2_VERSION_10);
  if (version != ARGON2_VERSION_10 && version != ARGON2_VERSION_13) return false;
  const auto costs = argon2_costs(*parsed);
  const auto salt = parsed->salt ? decode_b64(*parsed->salt) : std::nullopt;
  const auto expected = decode_b64(*parsed->hash);
  if (!costs || !salt || !expected) return false;
  if (expected->size() < kMinArgon2OutputBytes || expected->size() > kMaxArgon2OutputBytes) {
    return false;
  }
  // Computed from the parsed fields rather than by libargon2's own string check, which takes
  // the parameters only in the order m, t, p; any refusal by the library means no match.
  std::vector<unsigned char> computed(expected->size());
  const int result = argon2_hash(costs->passes, costs->memory_kib, costs->lanes, candidate.data(),
                                 candidate.size(), salt->data(), salt->size(), computed.data(),
                                 computed.size(), nullptr, 0, *type, version);
  if (result != ARGON2_OK) return false;
  return CRYPTO_memcmp(computed.data(), expected->data(), computed.size()) == 0;
}

}  // namespace korvane::security
