#include "network/dynvale_link/account/registration.hpp"

#include <array>

#include <openssl/rand.h>

#include "base/json/record_reader.hpp"
#include "base64.hpp"
#include "device_id.hpp"
#include "hex_text.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"
#include "network/dynvale_link/client/sealed_password.hpp"
#include "network/dynvale_link/client/service_request.hpp"

namespace korvane::dynvale_account {
namespace {

constexpr std::int64_t kDefaultLifetime = 86400;
constexpr std::uint64_t kShortestPollInterval = 10;
constexpr std::size_t kLongestRegistrationId = 64;
constexpr std::size_t kSeedBytes = 32;

// The 202 reply of a registration.
struct RegistrationStart {
  std::string registration_id;
  std::string poll_token;
  std::string expires_at;
  std::optional<std::uint64_t> poll_interval;
};
const json::RecordSpec& record_spec(const RegistrationStart*) {
  static constexpr std::array kFields = {
      json::field<&RegistrationStart::registration_id>("registration_id"),
      json::field<&RegistrationStart::poll_token>("poll_token"),
      json::field<&RegistrationStart::expires_at>("expires_at"),
      json::field<&RegistrationStart::poll_interval>("poll_interval", json::Presence::optional_may_be_left_off),
  };
  static constexpr json::RecordSpec kSpec{"RegistrationStart", json::UnknownKeys::skip, kFields};
  return kSpec;
}

bool is_registration_id(std::string_view id) {
  if (id.empty() || id.size() > kLongestRegistrationId) return false;
  for (const char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

std::expected<std::string, DynvaleError> stored_or_new_seed(const DynvaleLink& link) {
  const auto lock = link.lock_state();
  auto state = load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (state->device_seed) return *state->device_seed;
  std::array<unsigned char, kSeedBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::unexpected(DynvaleErrorKind::Storage);
  state->device_seed = encoding::encode_hex_lower(bytes);
  if (auto stored = store_link_state(link, *state); !stored) return std::unexpected(std::move(stored.error()));
  return *state->device_seed;
}

}  // namespace

std::expected<std::string, DynvaleError> device_identifier(const DynvaleLink& link) {
  if (auto machine = link.machine_id()) return encoding::derive_device_id(*machine);
  auto seed = stored_or_new_seed(link);
  if (!seed) return std::unexpected(std::move(seed.error()));
  return encoding::derive_device_id(*seed);
}

std::expected<void, DynvaleError> store_registration(const DynvaleLink& link,
                                                     dynvale_store::StoredRegistration registration) {
  const auto lock = link.lock_state();
  auto state = load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  state->registration = std::move(registration);
  state->registration_outcome.reset();
  return store_link_state(link, *state);
}

std::expected<void, DynvaleError> start_registration(const DynvaleLink& link, std::string_view email,
                                                     std::string_view locale, std::int64_t now) {
  auto address = dynvale_client::validate_email(email);
  if (!address) return std::unexpected(std::move(address.error()));
  auto keys = dynvale_client::generate_device_key_pair();
  if (!keys) return std::unexpected(DynvaleErrorKind::Storage);
  auto device = device_identifier(link);
  if (!device) return std::unexpected(std::move(device.error()));

  const auto request = dynvale_client::build_registration_request(
      link.endpoints().api_base, *device, *address, locale, encoding::encode_base64url(keys->public_key));
  const auto reply = link.transport().send(request);
  if (!reply || reply->status != 202) return std::unexpected(dynvale_client::service_error_from_reply(reply));
  auto start = json::read_stored<RegistrationStart>(reply->body);
  if (!start || !is_registration_id(start->registration_id) || start->poll_token.empty()) {
    return std::unexpected(DynvaleErrorKind::Unexpected);
  }
  const std::int64_t expires_at =
      dynvale_client::parse_utc_timestamp(start->expires_at).value_or(now + kDefaultLifetime);
  const std::uint64_t interval =
      start->poll_interval && *start->poll_interval > kShortestPollInterval ? *start->poll_interval
                                                                            : kShortestPollInterval;
  auto sealed_key = seal_secret_text(link, keys->private_key.expose().view());
  if (!sealed_key) return std::unexpected(std::move(sealed_key.error()));
  auto sealed_token = seal_secret_text(link, start->poll_token);
  dynvale_client::wipe_text(start->poll_token);
  if (!sealed_token) return std::unexpected(std::move(sealed_token.error()));

  auto stored = store_registration(link, dynvale_store::StoredRegistration{std::move(start->registration_id),
                                                                           std::move(*sealed_token),
                                                                           std::move(*sealed_key), std::move(*address),
                                                                           expires_at, interval});
  if (!stored) return stored;
  link.registration_signal().notify_one();
  return {};
}

}  // namespace korvane::dynvale_account
