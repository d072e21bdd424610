#pragma once
// GET and PUT /api/v1/admin/settings/facenap-compat: the CryptID login switch and whether a
// CryptID key is stored. The key goes in with a PUT and never comes out of any reply, audit
// record or log line. Both act for the request's administrator; the store runs on the blocking
// pool and a failed job answers 503 "facenap_compat_unavailable". A PUT is audited as
// "admin.facenap_compat.update" with the target "key" or "settings".

#include <string_view>

#include "admin/listener/http/router.hpp"
#include "admin/access/session_auth/admin_audit.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_facenap_compat {

inline constexpr std::string_view kFaceNapCompatPath = "/api/v1/admin/settings/facenap-compat";

struct FaceNapCompatState {
  db::MainDatabase database;
  admin_session_auth::AdminAuditContext audit;
};

admin_http::Router facenap_compat_routes(FaceNapCompatState state);

}  // namespace korvane::admin_facenap_compat
