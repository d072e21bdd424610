// The families that look outward from the server, GET and PUT each: extended-report,
// update-check, upnp, startup-browser, leech-history, local2global and server-name. They answer a
// refused document 422 after the record is loaded; the server-name PUT is tied to the Dynvale
// registration: while one holds a primary host, the name must be one of its hosts, and the host
// chosen becomes the primary once the record is saved.

#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "admin/settings/settings_families/outward_documents.hpp"
#include "ascii_case.hpp"
#include "base/json/writer.hpp"
#include "network/dynvale_link/dynvale_handle.hpp"
#include "settings/documents/runtime_document.hpp"
#include "settings/record/settings_fallbacks.hpp"
#include "settings/record/validated_setters.hpp"
#include "settings/store/settings_save.hpp"
#include "unicode_fold.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettings;
using open_nap_settings::SettingsResult;

FamilyChange extended_report_change(ExtendedReportSettingsDocument d) {
  return [d](OpenNapSettings copy) {
    return open_nap_settings::with_extended_report(std::move(copy), d.enabled, d.hide_small_or_hub, d.true_stats,
                                                   d.port);
  };
}

FamilyChange update_check_change(UpdateCheckSettingsDocument d) {
  return [d = std::move(d)](OpenNapSettings copy) {
    return open_nap_settings::with_update_check_settings(std::move(copy), d.enabled, d.endpoint);
  };
}

FamilyChange upnp_change(UpnpSettingsDocument d) { return switch_change(&OpenNapSettings::upnp_enabled, d.enabled); }

FamilyChange startup_browser_change(StartupBrowserSettingsDocument d) {
  return switch_change(&OpenNapSettings::startup_browser_enabled, d.enabled);
}

FamilyChange leech_history_change(LeechHistoryDocument d) {
  return switch_change(&OpenNapSettings::leech_history_persistence, d.enabled);
}

FamilyChange local2global_change(Local2GlobalDocument d) {
  return [d](OpenNapSettings copy) -> SettingsResult {
    // The rule a stored address is loaded by: 0.0.0.0, 10/8, 127/8, 169.254/16, 172.16/12 and
    // 192.168/16 are refused, every other address taken.
    if (d.external_address && open_nap_settings::is_refused_external_address(*d.external_address)) return refused();
    copy.local2global_moderator_only = d.moderator_only;
    copy.local2global_external_address = d.external_address;
    return copy;
  };
}

FamilyChange server_name_change(ServerNameDocument d) {
  return [d = std::move(d)](OpenNapSettings copy) -> SettingsResult {
    auto named = open_nap_settings::with_server_name(std::move(copy), d.server_name);
    if (!named) return named;
    return open_nap_settings::with_display_name(std::move(*named), d.display_name);
  };
}

void write_diagnostic_line(std::string line) {
  line.push_back('\n');
  std::cerr << line << std::flush;
}

// The 409 of a name that no registered host matches.
AdminResponse linked_to_dynvale_response(const dynvale_link::HostSnapshot& snapshot) {
  json::Writer writer;
  writer.begin_object();
  writer.key("error");
  writer.string("server_name_linked_to_dynvale");
  writer.key("fqdn");
  writer.string(snapshot.primary);
  writer.key("hosts");
  writer.begin_array();
  for (const auto& host : snapshot.hosts) writer.string(host);
  writer.end_array();
  writer.end_object();
  auto body = writer.finish();
  if (!body) return AdminResponse::empty(500);
  return AdminResponse::json(409, std::move(*body));
}

// How the name stands against the registration: no tie, a tie that keeps the primary host, a
// tie that moves it, or a refusal to answer.
struct NameTie {
  std::optional<std::string> pending_primary;
  std::optional<AdminResponse> refusal;
};

NameTie tie_to_registration(const std::optional<dynvale_link::HostSnapshot>& snapshot, std::string_view server_name) {
  if (!snapshot) return {};
  const std::string_view trimmed = encoding::trim_unicode_space(server_name);
  for (const auto& host : snapshot->hosts) {
    if (!encoding::equal_ignoring_ascii_case(host, trimmed)) continue;
    if (host == snapshot->primary) return {};
    return NameTie{host, std::nullopt};
  }
  return NameTie{std::nullopt, linked_to_dynvale_response(*snapshot)};
}

rt::Awaitable<AdminResponse> put_server_name_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  const auto dynvale = request.extension<dynvale_link::Dynvale>();
  if (!dynvale) co_return AdminResponse::empty(500);
  auto body = admin_http::read_json_body<ServerNameDocument>(request);
  if (!body) co_return std::move(body.error());

  auto snapshot_job = [dynvale] { return dynvale->host_snapshot(); };
  auto snapshot = co_await admin_http::run_store_job(std::move(snapshot_job));
  if (!snapshot || !*snapshot) co_return settings_unavailable_response(kServerNameIds.unavailable);
  NameTie tie = tie_to_registration(**snapshot, body->server_name);
  if (tie.refusal) co_return std::move(*tie.refusal);

  AdminResponse saved = co_await put_family(request, admin->actor(), kServerNameIds,
                                            server_name_change(std::move(*body)), server_name_reply);
  if (saved.status < 200 || saved.status > 299 || !tie.pending_primary) co_return saved;

  // The record stays saved whatever happens to the primary host.
  auto primary_job = [dynvale, host = *tie.pending_primary] { return dynvale->set_primary_host(host); };
  try {
    auto moved = co_await rt::run_blocking(std::move(primary_job));
    if (moved) co_return saved;
    write_diagnostic_line("KORVANE_DYNVALE_PRIMARY_UNSAVED error=" + moved.error().diagnostic);
  } catch (const std::exception& failure) {
    write_diagnostic_line(std::string("KORVANE_DYNVALE_PRIMARY_UNSAVED join=") + failure.what());
  }
  co_return settings_unavailable_response(kServerNameIds.unavailable);
}

}  // namespace

std::expected<LoadedOpenNapSettings, open_nap_settings::OpenNapSettingsError> save_server_name_step(
    const open_nap_settings::OpenNapSettingsControl& control, const LoadedOpenNapSettings& loaded,
    std::string_view name, std::string_view actor) {
  auto changed = server_name_change(ServerNameDocument{std::string(name), loaded.settings.display_name})(
      open_nap_settings::clone_open_nap_settings(loaded.settings));
  if (!changed) return std::unexpected(std::move(changed.error()));
  return open_nap_settings::save_and_apply_server_settings(control, static_cast<std::uint64_t>(loaded.revision),
                                                           std::move(*changed), actor);
}

AdminResponse extended_report_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_bool(writer, "enabled", s.extended_report_enabled);
  write_number(writer, "port", s.extended_report_port);
  write_bool(writer, "hideSmallOrHub", s.extended_report_hide_small_or_hub);
  write_bool(writer, "trueStats", s.extended_report_true_stats);
  return finish_family_reply(writer);
}

AdminResponse update_check_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_bool(writer, "enabled", loaded.settings.update_check_enabled);
  write_text(writer, "endpoint", loaded.settings.update_check_endpoint);
  write_text(writer, "defaultEndpoint", open_nap_settings::kDefaultUpdateCheckEndpoint);
  return finish_family_reply(writer);
}

AdminResponse upnp_reply(const LoadedOpenNapSettings& loaded) { return switch_reply(loaded, loaded.settings.upnp_enabled); }

AdminResponse startup_browser_reply(const LoadedOpenNapSettings& loaded) {
  return switch_reply(loaded, loaded.settings.startup_browser_enabled);
}

AdminResponse leech_history_reply(const LoadedOpenNapSettings& loaded) {
  return switch_reply(loaded, loaded.settings.leech_history_persistence);
}

AdminResponse local2global_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_bool(writer, "moderatorOnly", loaded.settings.local2global_moderator_only);
  writer.key("externalAddress");
  json::Codec<std::optional<json::Ipv4Address>>::write(writer, loaded.settings.local2global_external_address);
  return finish_family_reply(writer);
}

AdminResponse server_name_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_text(writer, "serverName", loaded.settings.server_fqdn);
  write_text(writer, "displayName", loaded.settings.display_name);
  return finish_family_reply(writer);
}

void add_outward_families(admin_http::Router& router) {
  router.route(kRouteExtendedReport, "GET", family_get_service(kExtendedReportIds, extended_report_reply, true));
  router.route(kRouteExtendedReport, "PUT",
               family_put_service<ExtendedReportSettingsDocument>(kExtendedReportIds, extended_report_reply,
                                                                  extended_report_change));
  router.route(kRouteUpdateCheck, "GET", family_get_service(kUpdateCheckIds, update_check_reply, true));
  router.route(kRouteUpdateCheck, "PUT",
               family_put_service<UpdateCheckSettingsDocument>(kUpdateCheckIds, update_check_reply,
                                                               update_check_change));
  router.route(kRouteUpnp, "GET", family_get_service(kUpnpIds, upnp_reply, true));
  router.route(kRouteUpnp, "PUT", family_put_service<UpnpSettingsDocument>(kUpnpIds, upnp_reply, upnp_change));
  router.route(kRouteStartupBrowser, "GET", family_get_service(kStartupBrowserIds, startup_browser_reply, true));
  router.route(kRouteStartupBrowser, "PUT",
               family_put_service<StartupBrowserSettingsDocument>(kStartupBrowserIds, startup_browser_reply,
                                                                  startup_browser_change));
  router.route(kRouteLeechHistory, "GET", family_get_service(kLeechHistoryIds, leech_history_reply, true));
  router.route(kRouteLeechHistory, "PUT",
               family_put_service<LeechHistoryDocument>(kLeechHistoryIds, leech_history_reply, leech_history_change));
  router.route(kRouteLocal2Global, "GET", family_get_service(kLocal2GlobalIds, local2global_reply, true));
  router.route(kRouteLocal2Global, "PUT",
               family_put_service<Local2GlobalDocument>(kLocal2GlobalIds, local2global_reply, local2global_change));
  router.route(kRouteServerName, "GET", family_get_service(kServerNameIds, server_name_reply, true));
  router.route(kRouteServerName, "PUT", put_server_name_settings);
}

}  // namespace korvane::admin_settings_families
