#pragma once
// The operator activity layer: in front of the admin routes (inside the authentication layer) it
// tells the operation log what the operator did in the console. A settings save (a PUT under
// /api/v1/admin/settings/ or /api/v1/settings/, or of the link settings or the start-up
// registration) is recorded with the family's name and each top-level key whose value the save
// changed, old and new as the family's own reply shows them (read once before the save): secrets
// are never in these replies, and a text under a secret's name is redacted by the log. A new
// console password is recorded apart, without the password. Sign-in, refused sign-in and
// sign-out are recorded with the name and the address; a channel registered or deleted with its
// name; a linked-server or guild-peer row added, changed (each setting it changed, read from the
// list before and after), enabled, disabled, deleted or asked to connect now with the row's name.
// Requests pass on unchanged, and their answers with them.

#include <memory>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "admin/access/session_auth/admin_audit.hpp"
#include "admin/listener/http/router.hpp"

namespace korvane::admin_operator_activity {

// The family a PUT of this path saves ("login", "admin-access", "log-output"); empty for a path
// that saves no settings family.
std::string_view settings_family_of(std::string_view path);

// The top-level keys whose values differ between the two documents, in the order of the newer
// one and then those only the older one has; `revision` and `sentPayload` are no settings.
// Values are compared and given as compact JSON with sorted keys.
std::vector<admin_session_auth::SettingChangeNote> setting_changes(const boost::json::object& before,
                                                                   const boost::json::object& after);

// The layer; a null log records nothing.
admin_http::AdminLayer operator_activity_layer(std::shared_ptr<admin_session_auth::AdminAuditLog> log);

}  // namespace korvane::admin_operator_activity
