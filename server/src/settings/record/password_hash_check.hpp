#pragma once
// The check of a stored password hash of the settings (the common entrance password, its
// retained copy and the remote-admin password): only the Argon2id hashes this server makes are
// accepted. Pure and cheap (nothing is hashed); the settings decoder and the legacy layout
// conversion call it.

#include <expected>
#include <string>
#include <string_view>

#include "settings/record/open_nap_settings.hpp"

namespace korvane::open_nap_settings {

// The text unchanged when it is a PHC string with the identifier "argon2id", version 19,
// exactly the parameters m=19456, t=2 and p=1 in any order, a salt, and a hash of exactly 32
// bytes; InvalidSettings otherwise.
[[nodiscard]] std::expected<std::string, OpenNapSettingsError> parse_password_hash(
    std::string_view text);

}  // namespace korvane::open_nap_settings
