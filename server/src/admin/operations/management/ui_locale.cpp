#include "admin/operations/management/ui_locale.hpp"

#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/settings_frame.hpp"
#include "base/json/writer.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/observability/ui_language/ui_language.hpp"

namespace korvane::admin_management {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using app_settings_sections::UiLocaleDocument;
using app_settings_sections::UiLocaleStoreError;

constexpr std::string_view kUnavailable = "ui_locale_unavailable";

// The row's tag as the process takes it: a built-in tag as it is, an installed one when its
// language loads, "en" otherwise.
StoredUiLocale apply_stored_locale(const UiLocaleState& state, StoredUiLocale stored) {
  if (!set_ui_language(state.data_root, stored.locale)) {
    stored.locale = "en";
    (void)set_ui_language(state.data_root, stored.locale);
  }
  return stored;
}

rt::Awaitable<AdminResponse> get_ui_locale(std::shared_ptr<const UiLocaleState> state) {
  auto job = [state] { return load_or_create_ui_locale(*state); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return admin_http::error_response(503, kUnavailable);
  co_return ui_locale_reply(**loaded);
}

rt::Awaitable<AdminResponse> put_ui_locale(std::shared_ptr<const UiLocaleState> state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<UiLocaleDocument>(request);
  if (!body) co_return std::move(body.error());
  const auto expected = admin_settings_families::parse_if_match_revision(request.headers);
  if (!expected) co_return admin_settings_families::if_match_required_response();
  auto job = [state, expected = *expected, tag = std::move(body->locale), actor = admin->actor()] {
    return save_ui_locale(*state, expected, tag, actor);
  };
  auto saved = co_await admin_http::run_store_job(std::move(job));
  if (!saved) co_return admin_http::error_response(503, kUnavailable);
  if (!*saved) co_return admin_http::error_response(to_status(saved->error()), to_error_id(saved->error()));
  co_return ui_locale_reply(**saved);
}

}  // namespace

std::string_view to_error_id(UiLocaleError error) {
  switch (error) {
    case UiLocaleError::InvalidLocale:
      return "invalid_ui_locale";
    case UiLocaleError::RevisionConflict:
      return "revision_conflict";
    case UiLocaleError::Unavailable:
      break;
  }
  return kUnavailable;
}

int to_status(UiLocaleError error) {
  switch (error) {
    case UiLocaleError::InvalidLocale:
      return 400;
    case UiLocaleError::RevisionConflict:
      return 412;
    case UiLocaleError::Unavailable:
      break;
  }
  return 503;
}

std::shared_ptr<const UiLanguagePack> resolve_ui_language(const std::filesystem::path& data_root,
                                                          std::string_view tag) {
  return load_ui_language_pack(data_root, tag);
}

std::vector<std::string> available_ui_locales(const std::filesystem::path& data_root) {
  std::vector<std::string> locales{"ja", "en"};
  for (auto& code : list_ui_language_codes(data_root)) {
    if (resolve_ui_language(data_root, code)) locales.push_back(std::move(code));
  }
  return locales;
}

bool set_ui_language(const std::filesystem::path& data_root, std::string_view tag) {
  if (!app_settings_sections::is_built_in_ui_locale(tag)) {
    const auto pack = resolve_ui_language(data_root, tag);
    if (!pack) return false;
    ui_language::register_ui_language(
        tag, ui_language::UiLanguagePack{std::make_shared<const std::map<std::string, std::string, std::less<>>>(
                 pack->console_texts.begin(), pack->console_texts.end())});
  }
  ui_language::set_process_locale(tag);
  return true;
}

std::expected<StoredUiLocale, UiLocaleStoreError> load_ui_locale(const UiLocaleState& state) {
  auto stored = app_settings_sections::read_ui_locale_section(state.database);
  if (!stored) return stored;
  return apply_stored_locale(state, std::move(*stored));
}

std::expected<StoredUiLocale, UiLocaleStoreError> load_or_create_ui_locale(const UiLocaleState& state) {
  auto loaded = load_ui_locale(state);
  if (loaded || loaded.error() != UiLocaleStoreError::NotFound) return loaded;
  if (auto created = app_settings_sections::create_default_ui_locale_section(state.database); !created) {
    return std::unexpected(created.error());
  }
  return load_ui_locale(state);
}

rt::Awaitable<std::string> apply_stored_ui_locale(UiLocaleState state) {
  auto job = [state = std::move(state)] { return load_ui_locale(state); };
  auto loaded = co_await rt::run_blocking(std::move(job));
  if (loaded) co_return std::move(loaded->locale);
  co_return ui_language::detect_process_locale();
}

std::expected<StoredUiLocale, UiLocaleError> save_ui_locale(const UiLocaleState& state,
                                                            std::uint64_t expected_revision, std::string_view tag,
                                                            std::string_view actor) {
  bool available = false;
  for (const auto& locale : available_ui_locales(state.data_root)) available = available || locale == tag;
  if (!available) return std::unexpected(UiLocaleError::InvalidLocale);
  auto saved = app_settings_sections::write_ui_locale_section(state.database, expected_revision, tag, actor);
  if (!saved) {
    return std::unexpected(saved.error() == UiLocaleStoreError::RevisionConflict ? UiLocaleError::RevisionConflict
                                                                                 : UiLocaleError::Unavailable);
  }
  (void)set_ui_language(state.data_root, saved->locale);
  return std::move(*saved);
}

AdminResponse ui_locale_reply(const StoredUiLocale& stored) {
  json::Writer writer;
  writer.begin_object();
  writer.key("revision");
  writer.unsigned_int(stored.revision);
  writer.key("locale");
  writer.string(stored.locale);
  writer.end_object();
  auto body = writer.finish();
  if (!body) return admin_http::error_response(503, kUnavailable);
  AdminResponse reply = AdminResponse::json(200, std::move(*body));
  reply.headers.add("ETag", "\"" + std::to_string(stored.revision) + "\"");
  return reply;
}

admin_http::Router ui_locale_routes(UiLocaleState state) {
  auto shared = std::make_shared<const UiLocaleState>(std::move(state));
  admin_http::Router router;
  router.route(kUiLocalePath, "GET", [shared](AdminRequest) { return get_ui_locale(shared); });
  router.route(kUiLocalePath, "PUT",
               [shared](AdminRequest request) { return put_ui_locale(shared, std::move(request)); });
  return router;
}

}  // namespace korvane::admin_management
