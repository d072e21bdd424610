#pragma once
// The FaceNap compatibility section of app_settings ("facenap_compat"): whether CryptID
// logins are accepted, and the CryptID key, kept sealed under the application key as Base64
// and never read back out. Keys of the section other than these two are kept as found.
// Blocking; the admin route and the FaceNap import run it on the blocking pool.

#include <expected>
#include <iostream>
#include <optional>
#include <string_view>

#include "secret.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::admin_facenap_compat {

struct FaceNapCompatFlags {
  bool cryptid_login_enabled = false;
  bool cryptid_key_configured = false;
  friend bool operator==(const FaceNapCompatFlags&, const FaceNapCompatFlags&) = default;
};

// The two flags as stored. A section that is not a JSON object costs one diagnostic line and
// reads as empty.
[[nodiscard]] std::expected<FaceNapCompatFlags, db::StoreError> load_facenap_cryptid_settings(
    const db::MainDatabase& database, std::ostream& diagnostics = std::cerr);

// In one BEGIN IMMEDIATE transaction: reads the section, sets the switch, replaces the key when
// a non-empty one is given (sealed, then Base64), writes the section (revision 1 when new, else
// one more) and reads the flags back.
[[nodiscard]] std::expected<FaceNapCompatFlags, db::StoreError> save_facenap_compat_settings(
    const db::MainDatabase& database, bool cryptid_login_enabled,
    const std::optional<protocol::SecretBytes>& cryptid_key, std::string_view actor,
    std::ostream& diagnostics = std::cerr);

}  // namespace korvane::admin_facenap_compat
