#pragma once
// The request documents of the account password routes: the new password an administrator sets
// for a registered account, and the generated-password switch with its optional new secret.
// Both secrets are read straight into SecretBytes. Read by the admin routes with the JSON layer.

#include "base/json/record.hpp"
#include "secret.hpp"

namespace korvane::admin {

// Key `password`, required (any string, the empty one included: the route decides); unknown
// keys refused.
struct PasswordDocument {
  protocol::SecretBytes password;
};
const json::RecordSpec& record_spec(const PasswordDocument*);

// Keys `enabled` (required) and `secret` (default empty, null refused); unknown keys skipped.
// An empty secret keeps the stored one.
struct GeneratedPasswordDocument {
  bool enabled = false;
  protocol::SecretBytes secret;
};
const json::RecordSpec& record_spec(const GeneratedPasswordDocument*);

}  // namespace korvane::admin
