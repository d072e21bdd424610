#pragma once
// The request documents of the outgoing-mail and account-recovery routes: the SMTP settings
// (PUT and test), a recovery e-mail address, and the FaceNap CryptID switch with its key. The
// passwords and the key are read as secrets. Read by the admin routes with the JSON layer.

#include <cstdint>
#include <string>

#include "base/json/record.hpp"
#include "secret.hpp"

namespace korvane::admin {

// Keys `host`, `port`, `transportSecurity`, `authMode` (required), `username`, `password`,
// `senderAddress` (default empty); unknown keys skipped. The two words are plain strings here:
// the routes compare them.
struct SmtpSettingsDocument {
  std::string host;
  std::uint16_t port = 0;
  std::string transport_security;
  std::string auth_mode;
  std::string username;
  protocol::SecretBytes password;
  std::string sender_address;
};
const json::RecordSpec& record_spec(const SmtpSettingsDocument*);

// Key `address`, required; unknown keys refused.
struct RecoveryEmailDocument {
  std::string address;
};
const json::RecordSpec& record_spec(const RecoveryEmailDocument*);

// Keys `cryptidLoginEnabled` (required) and `cryptidKey` (default empty, null refused);
// unknown keys skipped. An empty key keeps the stored one.
struct FaceNapCompatDocument {
  bool cryptid_login_enabled = false;
  protocol::SecretBytes cryptid_key;
};
const json::RecordSpec& record_spec(const FaceNapCompatDocument*);

}  // namespace korvane::admin
