#include "admin/settings/linked_servers/linked_server_routes.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/field_error.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/listener/http/unchanged_secrets.hpp"
#include "admin/operations/request_documents/linked_server_requests.hpp"
#include "admin/settings/settings_families/settings_frame.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "links/persistence/link_text_rules.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "links/persistence/redirect_revision.hpp"
#include "links/persistence/server_link_settings.hpp"

namespace korvane::admin_linked_servers {
namespace {

namespace persistence = server_link_persistence;
using admin_http::AdminRequest;
using admin_http::AdminResponse;
using persistence::LinkedServerError;
using persistence::LinkedServerErrorKind;

AdminResponse unavailable() { return admin_http::error_response(503, "linked_servers_unavailable"); }
AdminResponse invalid_request() { return admin_http::error_response(400, "invalid_request"); }

AdminResponse linked_server_error_reply(const LinkedServerError& error) {
  switch (error.kind()) {
    case LinkedServerErrorKind::InvalidInput:
      return admin_http::error_response(400, "invalid_linked_server");
    case LinkedServerErrorKind::AlreadyExists:
      return admin_http::error_response(409, "linked_server_exists");
    case LinkedServerErrorKind::NotFound:
      return admin_http::error_response(404, "linked_server_not_found");
    case LinkedServerErrorKind::RegisteredAsGuild:
      return admin_http::error_response(409, "registered_as_guild");
    case LinkedServerErrorKind::Storage:
    case LinkedServerErrorKind::InvalidStored:
      break;
  }
  return unavailable();
}

// A password the request gives must keep the length rule: an empty one is refused here by name
// (leaving the key out keeps the stored one), before the store refuses the row as a whole.
std::optional<AdminResponse> refused_password(std::string_view field, const protocol::SecretBytes* password) {
  if (password == nullptr || persistence::link_password_length_ok(password->expose().view())) return std::nullopt;
  return admin_http::field_error_response(
      400, "invalid_linked_server",
      {field, "length", persistence::kMinLinkPasswordBytes, persistence::kMaxLinkPasswordBytes});
}

const protocol::SecretBytes* given(const std::optional<protocol::SecretBytes>& password) {
  return password ? &*password : nullptr;
}

persistence::LinkAuthMode to_store(admin::LinkAuthentication mode) {
  return mode == admin::LinkAuthentication::Password ? persistence::LinkAuthMode::Password
                                                     : persistence::LinkAuthMode::Resolve;
}
persistence::LinkCompressionMode to_store(admin::LinkCompression mode) {
  if (mode == admin::LinkCompression::None) return persistence::LinkCompressionMode::None;
  return mode == admin::LinkCompression::Max ? persistence::LinkCompressionMode::Max
                                             : persistence::LinkCompressionMode::Auto;
}

// Seconds beyond the signed 64-bit range are refused like the store's other refusals.
std::optional<std::int64_t> to_store_seconds(std::uint64_t seconds) {
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

enum class LinkChangeApplied : std::uint8_t { Applied, NoLinkLayer, NotReloaded };

// `hasPassword` is true after a create or an update (a row holds a password), false after a
// delete (no row is left). A change the running links did not take needs a restart, and the
// reply says why: no link layer runs ("link_layer_not_running"), or the running links could not
// reload the stored configuration ("links_not_reloaded").
AdminResponse mutation_reply(int status, const std::string& hostname, std::uint16_t port, std::optional<bool> enabled,
                             bool has_password, LinkChangeApplied applied) {
  json::Writer writer;
  writer.begin_object();
  writer.key("hostname");
  writer.string(hostname);
  writer.key("port");
  writer.unsigned_int(port);
  writer.key("enabled");
  if (enabled) {
    writer.boolean(*enabled);
  } else {
    writer.null();
  }
  writer.key("hasPassword");
  writer.boolean(has_password);
  writer.key("restartRequired");
  writer.boolean(applied != LinkChangeApplied::Applied);
  if (applied != LinkChangeApplied::Applied) {
    writer.key("restartReason");
    writer.string(applied == LinkChangeApplied::NoLinkLayer ? "link_layer_not_running" : "links_not_reloaded");
  }
  writer.end_object();
  auto body = writer.finish();
  if (!body) return unavailable();
  return AdminResponse::json(status, std::move(*body));
}

rt::Awaitable<LinkChangeApplied> apply_linked_server_change(const LinkedServerAdminState& state, std::string actor) {
  if (!state.applier) co_return LinkChangeApplied::NoLinkLayer;
  co_return co_await state.applier(std::move(actor)) ? LinkChangeApplied::Applied : LinkChangeApplied::NotReloaded;
}

// The administrator the request acts for; empty without one.
std::string actor_of(const AdminRequest& request) {
  const auto admin = admin_http::authenticated_admin(request);
  return admin ? admin->actor() : std::string();
}

AdminResponse link_settings_reply(const persistence::ServerLinkSettings& settings) {
  json::Writer writer;
  writer.begin_object();
  writer.key("hubMode");
  writer.boolean(settings.hub_mode);
  writer.key("syncBans");
  writer.boolean(settings.sync_bans);
  writer.key("syncRegistered");
  writer.boolean(settings.sync_registered);
  writer.key("acceptRemoteUsers");
  writer.boolean(settings.accept_remote_users);
  writer.key("syncBlocks");
  writer.boolean(settings.sync_blocks);
  writer.key("maxDirectLinks");
  writer.unsigned_int(settings.max_direct_links.value_or(0));
  writer.end_object();
  return AdminResponse::json(200, writer.finish().value_or(std::string()));
}

// Keys in byte order, as the redirect document's revision is computed over them.
AdminResponse redirect_settings_reply(const persistence::ServerLinkSettings& settings) {
  json::Writer writer;
  writer.begin_object();
  writer.key("redirectEnabled");
  writer.boolean(settings.redirect_enabled);
  writer.key("redirectPorts");
  writer.begin_array();
  for (const std::uint16_t port : settings.meta_ports) writer.unsigned_int(port);
  writer.end_array();
  writer.key("revision");
  writer.unsigned_int(persistence::compute_redirect_revision(settings.meta_ports, settings.redirect_enabled));
  writer.end_object();
  return AdminResponse::json(200, writer.finish().value_or(std::string()));
}

// A mutation's store job, then the applier and the reply; a refused change does not call the
// applier.
template <class Job>
rt::Awaitable<AdminResponse> run_mutation(std::shared_ptr<const LinkedServerAdminState> state, Job job, int status,
                                          std::string hostname, std::uint16_t port, std::optional<bool> enabled,
                                          std::string actor) {
  auto done = co_await admin_http::run_store_job(std::move(job));
  if (!done) co_return unavailable();
  if (!*done) co_return linked_server_error_reply(done->error());
  const LinkChangeApplied applied = co_await apply_linked_server_change(*state, std::move(actor));
  co_return mutation_reply(status, hostname, port, enabled, /*has_password=*/enabled.has_value(), applied);
}

rt::Awaitable<AdminResponse> create_linked_server(std::shared_ptr<const LinkedServerAdminState> state,
                                                  AdminRequest request) {
  auto body = admin_http::take_strict_json_body<admin::CreateLinkedServerRequest>(request);
  if (!body) co_return invalid_request();
  if (auto refused = refused_password("password", &body->password)) co_return std::move(*refused);
  if (auto refused = refused_password("remotePassword", given(body->remote_password))) co_return std::move(*refused);
  const auto seconds = to_store_seconds(body->reconnect_seconds);
  if (!seconds) co_return linked_server_error_reply(LinkedServerErrorKind::InvalidInput);
  persistence::CreateLinkedServerRequest create{
      .hostname = body->hostname,
      .port = body->port,
      .enabled = body->enabled,
      .password = body->password,
      .remote_password = body->remote_password ? *body->remote_password : body->password,
      .authentication = to_store(body->authentication),
      .lan_override_ip = body->lan_override_ip,
      .compression_mode = to_store(body->compression_mode),
      .auto_reconnect = body->auto_reconnect,
      .reconnect_seconds = *seconds,
      .redirect_target = body->redirect_target,
      .comment = body->comment,
  };
  auto job = [repository = state->repository, create = std::move(create)] {
    return persistence::create_linked_server(repository, create, /*build_19=*/true);
  };
  co_return co_await run_mutation(state, std::move(job), 201, body->hostname, body->port, body->enabled,
                                  actor_of(request));
}

rt::Awaitable<AdminResponse> update_linked_server(std::shared_ptr<const LinkedServerAdminState> state,
                                                  AdminRequest request) {
  auto body = admin_http::take_strict_json_body<admin::UpdateLinkedServerRequest>(request);
  if (!body) co_return invalid_request();
  if (auto refused = refused_password("password", given(body->password))) co_return std::move(*refused);
  if (auto refused = refused_password("remotePassword", given(body->remote_password))) co_return std::move(*refused);
  const auto seconds = to_store_seconds(body->reconnect_seconds);
  if (!seconds) co_return linked_server_error_reply(LinkedServerErrorKind::InvalidInput);
  persistence::UpdateLinkedServerRequest update{
      .hostname = body->hostname,
      .port = body->port,
      .enabled = body->enabled,
      .password = body->password,
      .remote_password = body->remote_password,
      .authentication = body->authentication ? std::optional(to_store(*body->authentication)) : std::nullopt,
      .lan_override_ip = body->lan_override_ip,
      .compression_mode = to_store(body->compression_mode),
      .auto_reconnect = body->auto_reconnect,
      .reconnect_seconds = *seconds,
      .redirect_target = body->redirect_target,
      .comment = body->comment,
      .new_hostname = body->new_hostname,
      .new_port = body->new_port,
  };
  // The passwords sent again as stored are told to the layer that records the change, by name.
  auto job = [repository = state->repository, update = std::move(update),
              unchanged = admin_http::unchanged_secrets(request)]() -> std::expected<void, LinkedServerError> {
    auto kept = persistence::update_linked_server(repository, update);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (unchanged && kept->password) unchanged->keys.emplace_back("password");
    if (unchanged && kept->remote_password) unchanged->keys.emplace_back("remotePassword");
    return {};
  };
  // The reply names the row as it is stored now.
  co_return co_await run_mutation(state, std::move(job), 200, body->new_hostname.value_or(body->hostname),
                                  body->new_port.value_or(body->port), body->enabled, actor_of(request));
}

rt::Awaitable<AdminResponse> delete_linked_server(std::shared_ptr<const LinkedServerAdminState> state,
                                                  AdminRequest request) {
  auto body = admin_http::take_strict_json_body<admin::DeleteLinkedServerRequest>(request);
  if (!body) co_return invalid_request();
  auto job = [repository = state->repository, host = body->hostname, port = body->port] {
    return persistence::delete_linked_server(repository, host, port);
  };
  co_return co_await run_mutation(state, std::move(job), 200, body->hostname, body->port, std::nullopt,
                                  actor_of(request));
}

rt::Awaitable<AdminResponse> connect_linked_server(std::shared_ptr<const LinkedServerAdminState> state,
                                                   AdminRequest request) {
  auto body = admin_http::take_strict_json_body<admin::ConnectLinkedServerRequest>(request);
  if (!body) co_return invalid_request();
  if (!state->connector) co_return unavailable();
  // A switched-off row is neither dialled nor admitted: asking to connect it now turns it on
  // first, so that the row says what runs and a later switch-off or delete ends this link too.
  auto enable = [repository = state->repository, host = body->hostname, port = body->port] {
    return persistence::enable_linked_server(repository, host, port);
  };
  auto enabled = co_await admin_http::run_store_job(std::move(enable));
  if (!enabled) co_return unavailable();
  if (!*enabled) co_return linked_server_error_reply(enabled->error());
  const bool turned_on = **enabled;
  std::string actor = actor_of(request);
  if (turned_on && co_await apply_linked_server_change(*state, std::move(actor)) != LinkChangeApplied::Applied) {
    co_return unavailable();
  }
  switch (co_await state->connector(body->hostname, body->port)) {
    case LinkConnectOutcome::Started:
      co_return AdminResponse::empty(204);
    case LinkConnectOutcome::AlreadyLinked:
      // The row's own dialling, started as it was turned on, holds the name.
      if (turned_on) co_return AdminResponse::empty(204);
      co_return admin_http::error_response(409, "linked_server_already_linked");
    case LinkConnectOutcome::NotFound:
      co_return admin_http::error_response(404, "linked_server_not_found");
    case LinkConnectOutcome::Unavailable:
      break;
  }
  co_return unavailable();
}

rt::Awaitable<AdminResponse> get_link_settings(std::shared_ptr<const LinkedServerAdminState> state, AdminRequest) {
  auto job = [database = state->repository.database] { return persistence::load_server_link_settings(database); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return unavailable();
  co_return link_settings_reply(**loaded);
}

rt::Awaitable<AdminResponse> put_link_settings(std::shared_ptr<const LinkedServerAdminState> state,
                                               AdminRequest request) {
  auto body = admin_http::take_strict_json_body<admin::UpdateLinkRuntimeSettingsRequest>(request);
  if (!body) co_return invalid_request();
  auto job = [repository = state->repository, update = *body] {
    return persistence::apply_link_settings_update(repository.database, update, repository.publisher.get());
  };
  auto written = co_await admin_http::run_store_job(std::move(job));
  if (!written) co_return unavailable();
  if (!*written) co_return linked_server_error_reply(written->error());
  co_return link_settings_reply(**written);
}

rt::Awaitable<AdminResponse> get_redirect_settings(std::shared_ptr<const LinkedServerAdminState> state,
                                                   AdminRequest) {
  auto job = [database = state->repository.database] { return persistence::load_server_link_settings(database); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded) co_return unavailable();
  if (!*loaded) co_return linked_server_error_reply(loaded->error());
  co_return redirect_settings_reply(**loaded);
}

rt::Awaitable<AdminResponse> put_redirect_settings(std::shared_ptr<const LinkedServerAdminState> state,
                                                   AdminRequest request) {
  auto body = admin_http::take_strict_json_body<admin::RedirectSettingsDocument>(request);
  const auto expected = admin_settings_families::parse_if_match_revision(request.headers);
  if (!expected) co_return admin_http::error_response(428, "if_match_required");
  if (!body) co_return invalid_request();
  auto job = [repository = state->repository, expected = *expected, document = *body] {
    return persistence::apply_redirect_settings_update(repository.database, expected, document,
                                                       repository.publisher.get());
  };
  auto written = co_await admin_http::run_store_job(std::move(job));
  if (!written) co_return unavailable();
  if (!*written) co_return linked_server_error_reply(written->error());
  if (std::holds_alternative<persistence::RedirectRevisionConflict>(**written)) {
    co_return admin_http::error_response(412, "revision_conflict");
  }
  co_return redirect_settings_reply(std::get<persistence::ServerLinkSettings>(**written));
}

}  // namespace

admin_http::Router linked_server_admin_routes(LinkedServerAdminState state) {
  auto shared = std::make_shared<const LinkedServerAdminState>(std::move(state));
  admin_http::Router router;
  const auto bind = [&](std::string_view path, std::string_view method, auto handler) {
    router.route(path, method, [shared, handler](AdminRequest request) { return handler(shared, std::move(request)); });
  };
  bind(kLinkedServersPath, "POST", create_linked_server);
  bind(kLinkedServersPath, "PUT", update_linked_server);
  bind(kLinkedServersPath, "DELETE", delete_linked_server);
  bind(kConnectPath, "POST", connect_linked_server);
  bind(kLinkSettingsPath, "GET", get_link_settings);
  bind(kLinkSettingsPath, "PUT", put_link_settings);
  bind(kRedirectPath, "GET", get_redirect_settings);
  bind(kRedirectPath, "PUT", put_redirect_settings);
  return router;
}

}  // namespace korvane::admin_linked_servers
