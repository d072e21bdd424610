// The two outward runs: the UPnP mapping of the client listener ports with their reachability,
// and the port verification. Each holds one blocking-pool thread for its gateway and service
// requests.

#include <optional>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/reachability/outward_routes.hpp"
#include "admin/settings/settings_families/outward_documents.hpp"
#include "base/json/writer.hpp"
#include "links/persistence/server_link_settings.hpp"
#include "network/upnp/gateway_transports.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::admin_reachability {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

constexpr std::string_view kUpnpUnavailable = "upnp_settings_unavailable";
constexpr std::string_view kVerificationUnavailable = "port_verification_unavailable";

std::vector<std::uint16_t> listener_ports(const open_nap_settings::OpenNapSettings& settings) {
  std::vector<std::uint16_t> ports;
  for (const auto& endpoint : settings.endpoints) ports.push_back(endpoint.port);
  return ports;
}

// One row of the UPnP run.
struct UpnpRow {
  std::uint16_t port = 0;
  upnp::PortMappingOutcome mapping;
  dynvale_link::PortCheckOutcome reachability = dynvale_link::PortCheckOutcome::NotChecked;
};

// The run after the switch was found on: the mapping, the gateway's public address offered to
// the detected address, then the reachability of every port that got a row. Blocking.
std::vector<UpnpRow> map_and_probe(const OutwardState& state, const std::vector<std::uint16_t>& ports) {
  const upnp::PortOutcomes mapped = state.upnp ? state.upnp(ports) : upnp::PortOutcomes{};
  if (state.external) {
    if (const auto address = upnp::offered_public_address(mapped)) {
      (void)external_address::offer_upnp_external_address(*state.external, *address);
    }
  }
  std::vector<std::uint16_t> rows;
  for (const auto& [port, outcome] : mapped) rows.push_back(port);
  const auto probed = state.dynvale ? dynvale_link::check_ports_reachability(rows, *state.dynvale, state.external.get())
                                    : dynvale_link::PortOutcomes{};
  std::vector<UpnpRow> out;
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    UpnpRow row{mapped[i].first, mapped[i].second};
    if (i < probed.size()) row.reachability = probed[i].second;
    out.push_back(std::move(row));
  }
  return out;
}

AdminResponse upnp_run_reply(const std::vector<UpnpRow>& rows) {
  json::Writer writer;
  writer.begin_object();
  writer.key("results");
  writer.begin_array();
  for (const auto& row : rows) {
    writer.begin_object();
    writer.key("port");
    writer.unsigned_int(row.port);
    writer.key("mapping");
    writer.string(upnp::outcome_name(row.mapping));
    writer.key("routerAddress");
    if (row.mapping.kind == upnp::OutcomeKind::MappedBehindNat && row.mapping.address) {
      writer.string(external_address::ipv4_text(*row.mapping.address));
    } else {
      writer.null();
    }
    writer.key("reachability");
    writer.string(dynvale_link::port_check_word(row.reachability));
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return finish_json_reply(writer);
}

rt::Awaitable<AdminResponse> run_upnp(OutwardState state) {
  if (!state.control) co_return admin_http::error_response(503, kUpnpUnavailable);
  auto load = [database = state.control->database()] { return open_nap_settings::load_open_nap_settings(database); };
  auto loaded = co_await admin_http::run_store_job(std::move(load));
  if (!loaded || !*loaded) co_return admin_http::error_response(503, kUpnpUnavailable);
  if (!(*loaded)->settings.upnp_enabled) co_return admin_http::error_response(409, "upnp_disabled");
  auto job = [state, ports = listener_ports((*loaded)->settings)] { return map_and_probe(state, ports); };
  auto rows = co_await admin_http::run_store_job(std::move(job));
  if (!rows) co_return admin_http::error_response(503, kUpnpUnavailable);
  co_return upnp_run_reply(*rows);
}

// The ports of a verification: the request's, else the listener ports followed by the redirect
// ports while redirect is on (a link settings read that fails leaves the listener ports alone).
// Blocking; none when the settings record cannot be read.
std::optional<dynvale_link::PortOutcomes> verify(const OutwardState& state, std::vector<std::uint16_t> asked) {
  auto loaded = open_nap_settings::load_open_nap_settings(state.control->database());
  if (!loaded) return std::nullopt;
  std::vector<std::uint16_t> ports = std::move(asked);
  if (ports.empty()) {
    ports = listener_ports(loaded->settings);
    auto links = server_link_persistence::load_server_link_settings(state.control->database());
    if (links && links->redirect_enabled) ports.insert(ports.end(), links->meta_ports.begin(), links->meta_ports.end());
  }
  return dynvale_link::verify_ports(ports, *state.dynvale, state.external.get());
}

AdminResponse port_verification_reply(const dynvale_link::PortOutcomes& outcomes) {
  json::Writer writer;
  writer.begin_object();
  writer.key("service");
  writer.string(external_address::dynvale_api_base());
  writer.key("results");
  writer.begin_array();
  for (const auto& [port, outcome] : outcomes) {
    writer.begin_object();
    writer.key("port");
    writer.unsigned_int(port);
    writer.key("result");
    writer.string(dynvale_link::port_check_word(outcome));
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return finish_json_reply(writer);
}

rt::Awaitable<AdminResponse> run_verification(OutwardState state, std::vector<std::uint16_t> ports) {
  if (!state.control) co_return admin_http::error_response(503, kVerificationUnavailable);
  auto job = [state, ports = std::move(ports)] { return verify(state, ports); };
  auto outcomes = co_await admin_http::run_store_job(std::move(job));
  if (!outcomes || !*outcomes) co_return admin_http::error_response(503, kVerificationUnavailable);
  co_return port_verification_reply(**outcomes);
}

}  // namespace

UpnpMappingRun network_upnp_mapping_run() {
  return [](const std::vector<std::uint16_t>& ports) {
    upnp::UdpSsdpSearch search;
    upnp::HttpGatewayTransport http;
    return upnp::map_ports_to_outcomes(search, http, http, ports);
  };
}

admin_http::AdminService upnp_run_route(OutwardState state) {
  return [state = std::move(state)](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(AdminResponse::empty(401));
    if (!state.dynvale) return admin_http::respond(AdminResponse::empty(500));
    return run_upnp(state);
  };
}

admin_http::AdminService port_verification_route(OutwardState state) {
  return [state = std::move(state)](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(AdminResponse::empty(401));
    if (!state.dynvale) return admin_http::respond(AdminResponse::empty(500));
    auto body = admin_http::read_json_body<admin_settings_families::PortVerificationRequest>(request);
    if (!body) return admin_http::respond(std::move(body.error()));
    return run_verification(state, std::move(body->ports));
  };
}

admin_http::Router outward_router(OutwardState state) {
  admin_http::Router router;
  router.route(kUpdateNoticePath, "GET", update_notice_route(state.update));
  router.route(kExternalAddressPath, "GET", external_address_route(state));
  router.route(kCertificateStatusPath, "GET", certificate_status_route(state.control));
  router.route(kUpnpRunPath, "POST", upnp_run_route(state));
  router.route(kPortVerificationPath, "POST", port_verification_route(state));
  return router;
}

}  // namespace korvane::admin_reachability
