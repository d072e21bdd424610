#include "admin/settings/settings_families/language_family.hpp"

#include <array>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "base/json/writer.hpp"
#include "protocol/language/known_entries.hpp"
#include "protocol/language/language_file.hpp"
#include "protocol/language/language_template.hpp"
#include "settings/record/validated_setters.hpp"
#include "state/observability/ui_language/console_ui_text.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettings;
using open_nap_settings::SettingsResult;

constexpr std::string_view kTemplateExtension = "lng";

rt::Awaitable<AdminResponse> put_protocol_language_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<ProtocolLanguageDocument>(request);
  if (!body) co_return std::move(body.error());
  if (!parse_if_match_revision(request.headers)) co_return if_match_required_response();
  auto name = accepted_protocol_language_name(body->name);
  if (!name) co_return settings_error_response(422, kProtocolLanguageIds.invalid);
  FamilyChange change = [name = *name](OpenNapSettings copy) -> SettingsResult {
    return open_nap_settings::set_protocol_language_name(std::move(copy), name);
  };
  AdminResponse saved =
      co_await put_family(request, admin->actor(), kProtocolLanguageIds, std::move(change), protocol_language_reply);
  if (saved.status != 200) co_return saved;
  // The running server takes its protocol texts from the new file (or the built-in texts) from
  // now on; the record is saved whatever the file holds.
  if (const auto installer = request.extension<const ProtocolLanguageInstaller>(); installer && installer->install) {
    auto install = [installer, name = *name] {
      installer->install(name);
      return true;
    };
    (void)co_await admin_http::run_store_job(std::move(install));
  }
  co_return saved;
}

rt::Awaitable<AdminResponse> get_protocol_language_template(AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  co_return AdminResponse::json(200, protocol_language_template_document());
}

// Every file of the folder, en.lng and ja.lng included: a protocol language has no built-in file
// of those names (the console's own languages do, which is why its language list leaves them out).
rt::Awaitable<AdminResponse> get_protocol_language_files(AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  const auto installer = request.extension<const ProtocolLanguageInstaller>();
  if (!installer || !installer->files) co_return settings_error_response(503, kProtocolLanguageIds.unavailable);
  // A named job: a lambda made inside a co_await expression is destroyed twice by this compiler.
  auto list = [installer] { return installer->files(); };
  auto names = co_await admin_http::run_store_job(std::move(list));
  if (!names) co_return settings_error_response(503, kProtocolLanguageIds.unavailable);
  co_return AdminResponse::json(200, protocol_language_files_document(*names));
}

}  // namespace

std::string protocol_language_files_document(const std::vector<std::string>& names) {
  json::Writer writer;
  writer.begin_object();
  writer.key("files");
  writer.begin_array();
  for (const std::string& name : names) writer.string(name);
  writer.end_array();
  writer.end_object();
  return writer.finish().value_or(std::string());
}

const json::RecordSpec& record_spec(const ProtocolLanguageDocument*) {
  using D = ProtocolLanguageDocument;
  static constexpr std::array kFields = {json::field<&D::name>("name")};
  static constexpr json::RecordSpec kSpec{"ProtocolLanguageDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

std::optional<std::string> accepted_protocol_language_name(std::string_view name) {
  const std::string_view trimmed = protocol_language::trim_language_name(name);
  if (!trimmed.empty() && !protocol_language::is_usable_language_name(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

AdminResponse protocol_language_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_text(writer, "name", loaded.settings.protocol_language_name);
  return finish_family_reply(writer);
}

std::string protocol_language_template_document() {
  const protocol_text::ProtocolTextMap entries = protocol_language::collect_protocol_text_entries();
  const std::string header = ui_language::console_ui_text(
      ui_language::detect_process_locale(), ui_language::UiTextKey::ProtocolLanguageTemplateHeader,
      {{"count", std::to_string(entries.size())},
       {"extension", std::string(kTemplateExtension)},
       {"directory", std::string(protocol_language::LANGUAGES_FOLDER)},
       {"slot", "{name}"}});
  json::Writer writer;
  writer.begin_object();
  writer.key("suggestedFileName");
  writer.string(protocol_language::TEMPLATE_FILE_NAME);
  writer.key("directory");
  writer.string(protocol_language::LANGUAGES_FOLDER);
  writer.key("template");
  writer.string(protocol_language::render_language_template(header, entries));
  writer.end_object();
  return writer.finish().value_or(std::string());
}

void add_protocol_language_family(admin_http::Router& router) {
  router.route(kRouteProtocolLanguage, "GET",
               family_get_service(kProtocolLanguageIds, protocol_language_reply, true));
  router.route(kRouteProtocolLanguage, "PUT", put_protocol_language_settings);
  router.route(kRouteProtocolLanguageTemplate, "GET", get_protocol_language_template);
  router.route(kRouteProtocolLanguageFiles, "GET", get_protocol_language_files);
}

}  // namespace korvane::admin_settings_families
