// The replies the Dynvale routes share: the error reply of a link error, the status view in its
// two writings, and the save of the primary host as the server name.

#include <chrono>
#include <limits>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "admin/listener/http/error_body.hpp"
#include "admin/settings/dynvale/dynvale_routes.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/value_tree.hpp"
#include "base/json/writer.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::admin_dynvale {
namespace {

using admin_http::AdminResponse;
using dynvale_client::DynvaleErrorKind;

constexpr int kSaveAttempts = 3;

const ServerNameSave kFamilySave = admin_settings_families::save_server_name_step;

void write_retry_after(json::Writer& writer, const std::optional<std::uint64_t>& seconds) {
  writer.key("retryAfter");
  if (seconds) {
    writer.unsigned_int(*seconds);
  } else {
    writer.null();
  }
}

AdminResponse json_or_500(int status, json::Writer& writer) {
  auto body = writer.finish();
  if (!body) return AdminResponse::empty(500);
  return AdminResponse::json(status, std::move(*body));
}

}  // namespace

std::int64_t link_time_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (seconds < 0) return 0;
  return static_cast<std::int64_t>(std::min<long long>(seconds, std::numeric_limits<std::int64_t>::max()));
}

AdminResponse dynvale_error_reply(const dynvale_client::DynvaleError& error) {
  switch (error.kind) {
    case DynvaleErrorKind::Invalid: return admin_http::error_response(422, "invalid_input");
    case DynvaleErrorKind::NotLinked: return admin_http::error_response(409, "not_linked");
    case DynvaleErrorKind::BadCredentials: return admin_http::error_response(422, "bad_credentials");
    case DynvaleErrorKind::Unreachable: return admin_http::error_response(502, "dynvale_unreachable");
    case DynvaleErrorKind::Unexpected: return admin_http::error_response(502, "dynvale_unexpected");
    case DynvaleErrorKind::Storage: return admin_http::error_response(503, "dynvale_link_unavailable");
    case DynvaleErrorKind::Rejected:
    case DynvaleErrorKind::RateLimited:
    case DynvaleErrorKind::Unavailable: break;
  }
  json::Writer writer;
  writer.begin_object();
  if (error.kind != DynvaleErrorKind::RateLimited) {
    writer.key("code");
    writer.string(error.code);
  }
  writer.key("error");
  int status = 422;
  if (error.kind == DynvaleErrorKind::Rejected) {
    writer.string("rejected");
  } else if (error.kind == DynvaleErrorKind::RateLimited) {
    status = 429;
    writer.string("rate_limited");
    write_retry_after(writer, error.retry_after);
  } else {
    status = 503;
    writer.string("dynvale_unavailable");
    write_retry_after(writer, error.retry_after);
  }
  writer.end_object();
  return json_or_500(status, writer);
}

AdminResponse status_view_reply(const dynvale_update::DynvaleStatusView& view) {
  auto body = json::write_json(view);
  if (!body) return AdminResponse::empty(500);
  return AdminResponse::json(200, std::move(*body));
}

namespace {

AdminResponse object_writing(const dynvale_update::DynvaleStatusView& view,
                             std::optional<std::pair<std::string_view, bool>> added) {
  auto plain = json::write_json(view);
  if (!plain) return AdminResponse::empty(500);
  auto tree = json::parse_to_value(*plain);
  if (!tree || !tree->is_object()) return AdminResponse::empty(500);
  if (added) tree->as_object()[added->first] = added->second;
  auto body = json::write_sorted(*tree);
  if (!body) return AdminResponse::empty(500);
  return AdminResponse::json(200, std::move(*body));
}

}  // namespace

AdminResponse status_view_object_reply(const dynvale_update::DynvaleStatusView& view) {
  return object_writing(view, std::nullopt);
}

AdminResponse status_view_object_reply(const dynvale_update::DynvaleStatusView& view, std::string_view added_key,
                                       bool added_value) {
  return object_writing(view, std::pair(added_key, added_value));
}

bool save_server_name(const open_nap_settings::OpenNapSettingsControl& control, std::string_view name,
                      std::string_view actor, const ServerNameSave& save) {
  const ServerNameSave& save_step = save ? save : kFamilySave;
  for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
    auto loaded = open_nap_settings::load_open_nap_settings(control.database(), &control.decoded_records());
    if (!loaded) return false;
    if (loaded->settings.server_fqdn == name) return true;
    auto saved = save_step(control, *loaded, name, actor);
    if (saved) return true;
    if (saved.error().kind() != open_nap_settings::OpenNapSettingsErrorKind::RevisionConflict) return false;
  }
  return false;
}

}  // namespace korvane::admin_dynvale
