// The read-only outward reports: the update notice, the external address and the client TLS
// certificate status.

#include <optional>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/reachability/outward_routes.hpp"
#include "base/json/writer.hpp"
#include "base/os_datetime/local_time.hpp"
#include "network/client_listener/listener_endpoints.hpp"
#include "network/client_tls/certificate_status.hpp"
#include "settings/documents/version_banner.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::admin_reachability {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

std::string_view lookup_word(std::uint8_t state) {
  switch (static_cast<external_address::LookupState>(state)) {
    case external_address::LookupState::Succeeded: return "succeeded";
    case external_address::LookupState::Failed: return "failed";
    default: return "not_yet";
  }
}

std::optional<std::string> source_word(std::uint8_t source) {
  switch (static_cast<external_address::AddressSource>(source)) {
    case external_address::AddressSource::IpLookup: return "dynvale";
    case external_address::AddressSource::Upnp: return "upnp";
    default: return std::nullopt;
  }
}

// The local IPv6 answer for the configured listeners, on the blocking pool; "unknown" when the
// settings cannot be read or the work is lost.
rt::Awaitable<std::optional<local_ipv6::LocalIpv6State>> select_for_listeners(const OutwardState& state) {
  if (!state.control || !state.local) co_return std::nullopt;
  auto job = [database = state.control->database(),
              local = state.local]() -> std::optional<local_ipv6::LocalIpv6State> {
    auto loaded = open_nap_settings::load_open_nap_settings(database);
    if (!loaded) return std::nullopt;
    const auto addresses =
        open_nap_listener::distinct_listener_addresses(loaded->settings.endpoints, loaded->settings.listen_ipv6);
    return local_ipv6::select_local_ipv6(*local, addresses);
  };
  auto selected = co_await admin_http::run_store_job(std::move(job));
  if (!selected) co_return std::nullopt;
  co_return std::move(*selected);
}

rt::Awaitable<AdminResponse> answer_external_address(OutwardState state) {
  const local_ipv6::Ipv6ProbeResult observed = state.observed ? state.observed->current() : local_ipv6::Ipv6ProbeResult{};
  const auto local = co_await select_for_listeners(state);

  std::optional<std::string> address;
  std::uint8_t lookup = 0;
  std::uint8_t source = 0;
  if (state.external) {
    // The source first: a reader may see the address of the next pass with it, never a source
    // for an address that is gone.
    source = state.external->source.load();
    lookup = state.external->last_lookup.load();
    if (auto held = state.external->address()) address = external_address::ipv4_text(*held);
  }
  if (!address) source = 0;

  json::Writer writer;
  writer.begin_object();
  writer.key("service");
  writer.string(external_address::dynvale_api_base());
  write_optional_text(writer, "address", address);
  writer.key("status");
  writer.string(lookup_word(lookup));
  write_optional_text(writer, "source", source_word(source));
  const bool available = local && local->available;
  write_optional_text(writer, "ipv6",
                     available ? std::optional<std::string>(local_ipv6::ipv6_text(local->available->address))
                               : std::nullopt);
  writer.key("ipv6State");
  writer.string(local ? local_ipv6::state_name(*local) : std::string_view("unknown"));
  const bool seen = observed.kind == local_ipv6::ProbeKind::Observed;
  write_optional_text(writer, "ipv6Observed",
                     seen ? std::optional<std::string>(local_ipv6::ipv6_text(observed.observed)) : std::nullopt);
  writer.key("ipv6ObservedState");
  writer.string(seen ? "observed" : observed.kind == local_ipv6::ProbeKind::NoRoute ? "unreachable" : "not_yet");
  writer.key("ipv6Mismatch");
  writer.boolean(available && seen && local->available->address != observed.observed);
  writer.end_object();
  co_return finish_json_reply(writer);
}

}  // namespace

AdminResponse finish_json_reply(json::Writer& writer) {
  auto body = writer.finish();
  if (!body) return AdminResponse::empty(500);
  return AdminResponse::json(200, std::move(*body));
}

admin_http::AdminService update_notice_route(std::shared_ptr<update_check::AvailableUpdateSlot> update) {
  return [update](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
    std::optional<update_check::AvailableRelease> found;
    if (update) {
      found = update->with([](std::optional<update_check::AvailableRelease>& held) { return held; })
                  .value_or(std::nullopt);
    }
    json::Writer writer;
    writer.begin_object();
    writer.key("currentVersion");
    writer.string(open_nap_settings::PRODUCT_VERSION);
    writer.key("available");
    json::Codec<std::optional<update_check::AvailableRelease>>::write(writer, found);
    writer.end_object();
    co_return finish_json_reply(writer);
  };
}

admin_http::AdminService external_address_route(OutwardState state) {
  return [state = std::move(state)](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) return admin_http::respond(AdminResponse::empty(401));
    return answer_external_address(state);
  };
}

admin_http::AdminService certificate_status_route(
    std::shared_ptr<const open_nap_settings::OpenNapSettingsControl> control) {
  return [control](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
    std::shared_ptr<open_nap_settings::OpenNapTlsRuntime> installed;
    if (control) installed = control->slots().open_nap_tls_runtime.read();
    const auto source = std::dynamic_pointer_cast<const open_nap_tls::ClientTlsCertificateSource>(installed);
    const std::int64_t now = std::max<std::int64_t>(os_datetime::unix_time_now_seconds(), 0);
    const auto status = open_nap_tls::open_nap_tls_certificate_status(source.get(), now);
    json::Writer writer;
    writer.begin_object();
    writer.key("state");
    writer.string(open_nap_tls::certificate_state_word(status.state));
    writer.key("certificate");
    if (status.certificate) {
      writer.begin_object();
      writer.key("kind");
      writer.string(open_nap_tls::certificate_kind_word(status.certificate->kind));
      writer.key("fingerprint");
      writer.string(status.certificate->fingerprint);
      writer.key("notAfter");
      writer.string(status.certificate->not_after);
      writer.end_object();
    } else {
      writer.null();
    }
    writer.end_object();
    co_return finish_json_reply(writer);
  };
}

}  // namespace korvane::admin_reachability
