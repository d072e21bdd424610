#include "open_nap_settings/record/password_hash_check.hpp"

#include "persistence/password_hash.hpp"

namespace korvane::open_nap_settings {

std::expected<std::string, OpenNapSettingsError> parse_password_hash(std::string_view text) {
  const auto parsed = persistence::parse_password_hash(text);
  if (!parsed || parsed->algorithm != "argon2id" || parsed->version != 19u) {
    return std::unexpected(invalid_settings());
  }
  const auto costs = persistence::argon2_costs(*parsed);
  const persistence::Argon2Costs ours{persistence::kArgon2MemoryKib, persistence::kArgon2TimeCost,
                                      persistence::kArgon2Lanes};
  if (!costs || *costs != ours || !parsed->salt || parsed->salt->empty() || !parsed->hash ||
      persistence::b64_decoded_length(parsed->hash->size()) != persistence::kArgon2OutputBytes) {
    return std::unexpected(invalid_settings());
  }
  return std::string(text);
}

}  // namespace korvane::open_nap_settings
