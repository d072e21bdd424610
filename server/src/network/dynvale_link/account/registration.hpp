#pragma once
// Device registration: the device identifier (from the machine id, or from the device seed that
// the link creates once and keeps), the start of a registration with a fresh X25519 key pair,
// and the stored pending registration. Blocking; the state lock is held only around the seed and
// the store, never during the request.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "storage/dynvale/dynvale_records.hpp"

namespace korvane::dynvale_account {

// The identifier sent as X-Device-Id: derived from the machine id, or from the stored device
// seed, created (32 random bytes as 64 hex digits) and stored first when there is none.
[[nodiscard]] std::expected<std::string, dynvale_client::DynvaleError> device_identifier(const DynvaleLink& link);

// Announces the device for `email` (checked and trimmed) and stores the pending registration
// with its poll token and private key sealed; gives the registration signal.
[[nodiscard]] std::expected<void, dynvale_client::DynvaleError> start_registration(const DynvaleLink& link,
                                                                                  std::string_view email,
                                                                                  std::string_view locale,
                                                                                  std::int64_t now);

// Under the state lock: the registration replaces any pending one and clears the last outcome.
[[nodiscard]] std::expected<void, dynvale_client::DynvaleError> store_registration(
    const DynvaleLink& link, dynvale_store::StoredRegistration registration);

}  // namespace korvane::dynvale_account
