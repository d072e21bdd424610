#include "admin/settings/guild_peers/guild_peer_routes.hpp"

#include <array>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/field_error.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/listener/http/unchanged_secrets.hpp"
#include "admin/operations/request_documents/guild_peer_request.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/request_body.hpp"
#include "base/json/writer.hpp"
#include "guild/connection/guild_peer_registry.hpp"
#include "guild/connection/guild_peer_status.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "guild/service/guild_service.hpp"
#include "links/persistence/guild_peer_rows.hpp"
#include "unicode_fold.hpp"

namespace korvane::admin_guild_peers {
namespace {

namespace persistence = server_link_persistence;
using admin_http::AdminRequest;
using admin_http::AdminResponse;
using persistence::GuildPeerError;
using persistence::GuildPeerErrorKind;
using State = std::shared_ptr<const GuildPeerAdminState>;

constexpr std::size_t kMinimumKeyDigits = 32;
// The longest key the peer store keeps is 1024 bytes.
constexpr std::size_t kMaximumKeyDigits = 2048;

struct HostnameRequest {
  std::string hostname;
};

const json::RecordSpec& record_spec(const HostnameRequest*) {
  static constexpr std::array kFields = {json::field<&HostnameRequest::hostname>("hostname")};
  static constexpr json::RecordSpec kSpec{"HostnameRequest", json::UnknownKeys::skip, kFields};
  return kSpec;
}

AdminResponse unavailable() { return admin_http::error_response(503, "guild_peers_unavailable"); }
AdminResponse invalid_request() { return admin_http::error_response(400, "invalid_request"); }
AdminResponse invalid_peer() { return admin_http::error_response(400, "invalid_guild_peer"); }
AdminResponse cluster_unavailable() { return admin_http::error_response(409, "guild_cluster_unavailable"); }

AdminResponse guild_peer_error_reply(const GuildPeerError& error) {
  switch (error.kind()) {
    case GuildPeerErrorKind::InvalidInput: return invalid_peer();
    case GuildPeerErrorKind::AlreadyExists: return admin_http::error_response(409, "guild_peer_exists");
    case GuildPeerErrorKind::RegisteredAsLink: return admin_http::error_response(409, "registered_as_link");
    case GuildPeerErrorKind::NotFound: return admin_http::error_response(404, "guild_peer_not_found");
    case GuildPeerErrorKind::Storage:
    case GuildPeerErrorKind::InvalidStored: break;
  }
  return unavailable();
}

guild::GuildService* running(const State& state) {
  return state->guild ? state->guild->service().get() : nullptr;
}

void write_status(json::Writer& writer, const guild::GuildPeerStatus& status) {
  writer.begin_object();
  json::write_texts(writer, "capabilities", status.capabilities);
  json::write_optional_number(writer, "connectedSeconds", status.connected_seconds);
  json::write_optional_number(writer, "connectedSince", status.connected_since);
  json::write_optional_text(writer, "direction", status.direction);
  json::write_optional_number(writer, "files", status.files);
  writer.key("lastClose");
  if (status.last_close) {
    writer.begin_object();
    json::write_number(writer, "at", status.last_close->time);
    json::write_text(writer, "by", guild::guild_reason_source_word(status.last_close->source));
    json::write_text(writer, "description", status.last_close->detail);
    json::write_number(writer, "reason", status.last_close->code);
    if (!status.last_close->announced.empty()) json::write_text(writer, "announcedName", status.last_close->announced);
    writer.end_object();
  } else {
    writer.null();
  }
  json::write_optional_text(writer, "lastError", status.last_error);
  json::write_optional_number(writer, "nextRetryAt", status.next_retry_at);
  json::write_text(writer, "state", status.state);
  json::write_number(writer, "users", status.users);
  writer.end_object();
}

void write_row(json::Writer& writer, const persistence::GuildPeerRow& row, guild::GuildService* service) {
  writer.begin_object();
  json::write_bool(writer, "autoReconnect", row.auto_reconnect);
  json::write_text(writer, "comment", row.comment);
  json::write_optional_text(writer, "connectHost", row.connect_host);
  json::write_bool(writer, "enabled", row.enabled);
  json::write_bool(writer, "hasKey", true);
  json::write_text(writer, "hostname", row.hostname);
  json::write_number(writer, "port", row.port);
  json::write_text(writer, "remoteAbbreviation", row.remote_abbreviation);
  writer.key("status");
  if (service) {
    write_status(writer, guild::guild_peer_status(*service, row.hostname));
  } else {
    writer.null();
  }
  writer.end_object();
}

AdminResponse json_reply(int status, json::Writer& writer) {
  auto body = writer.finish();
  if (!body) return unavailable();
  return AdminResponse::json(status, std::move(*body));
}

// The refusal of a host name of the local cluster or of a connected peer's cluster, if any.
std::optional<AdminResponse> check_guild_peer_cluster(const State& state, std::string_view hostname) {
  guild::GuildService* service = running(state);
  if (!service) return std::nullopt;
  const auto ineligible = guild::guild_ineligible_servers(*service);
  if (!ineligible || !ineligible->empty()) return cluster_unavailable();
  const auto same = guild::find_same_cluster_peer(*service, hostname);
  if (!same) return std::nullopt;
  // Named too is the server whose link network holds the name: the peer's, or this server's own.
  const std::string network = same->value_or(guild::read_guild_local_identity(*service).server_name);
  json::Writer writer;
  writer.begin_object();
  json::write_text(writer, "error", "guild_peer_same_cluster");
  json::write_optional_text(writer, "peer", *same);
  json::write_text(writer, "server", network);
  writer.end_object();
  return json_reply(409, writer);
}

// The store's result as the change reply: the running guild reloads the stored peers, and the
// reply says whether a restart is still needed.
rt::Awaitable<AdminResponse> finish_guild_peer_change(const State& state,
                                                      std::optional<std::expected<void, GuildPeerError>> stored,
                                                      int status) {
  if (!stored) co_return unavailable();
  if (!*stored) co_return guild_peer_error_reply(stored->error());
  bool restart_required = true;
  if (state->guild && state->guild->service()) {
    auto reloaded = co_await guild::reload_guild_peers(state->guild->service());
    restart_required = !reloaded;
  }
  json::Writer writer;
  writer.begin_object();
  json::write_bool(writer, "restartRequired", restart_required);
  writer.end_object();
  co_return json_reply(status, writer);
}

rt::Awaitable<AdminResponse> get_guild_peers(State state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto job = [database = state->database] { return persistence::list_guild_peers(database); };
  auto rows = co_await admin_http::run_store_job(std::move(job));
  if (!rows) co_return unavailable();
  if (!*rows) co_return guild_peer_error_reply(rows->error());
  guild::GuildService* service = running(state);
  json::Writer writer;
  writer.begin_object();
  writer.key("availability");
  writer.begin_object();
  writer.key("ineligibleServers");
  writer.begin_array();
  if (service) {
    for (const auto& name : guild::guild_ineligible_servers(*service).value_or(std::vector<std::string>{})) {
      writer.string(name);
    }
  }
  writer.end_array();
  writer.end_object();
  writer.key("rows");
  writer.begin_array();
  for (const auto& row : **rows) write_row(writer, row, service);
  writer.end_array();
  json::write_bool(writer, "running", service != nullptr);
  writer.end_object();
  co_return json_reply(200, writer);
}

// Create (a key required) and change (no key, or one of white space only, keeps the stored one).
rt::Awaitable<AdminResponse> store_guild_peer(State state, AdminRequest request, bool create) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto body = admin_http::take_strict_json_body<admin::GuildPeerRequest>(request);
  if (!body) co_return invalid_request();
  if (auto refused = check_guild_peer_cluster(state, body->hostname)) co_return std::move(*refused);
  const bool keeps_key = !body->key || encoding::trim_unicode_space(body->key->expose().view()).empty();
  // A key is an even count of 32 to 2048 hexadecimal digits; the refusal names the rule.
  const auto refused_key = [](std::string_view rule) {
    return admin_http::field_error_response(400, "invalid_guild_peer",
                                            {"key", rule, kMinimumKeyDigits, kMaximumKeyDigits});
  };
  if (create && keeps_key) co_return refused_key("required");
  if (create || !keeps_key) {
    auto key = decode_guild_key_hex(body->key->expose().view());
    if (!key || key->size() * 2 > kMaximumKeyDigits) co_return refused_key("hex-digits");
    body->key = std::move(*key);
  } else {
    body->key.reset();
  }
  // A key sent again as stored is told to the layer that records the change, by name.
  auto job = [database = state->database, peer = std::move(*body), create,
              unchanged = admin_http::unchanged_secrets(request)]() -> std::expected<void, GuildPeerError> {
    if (create) return persistence::create_guild_peer(database, peer);
    auto kept = persistence::update_guild_peer(database, peer);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (unchanged && *kept) unchanged->keys.emplace_back("key");
    return {};
  };
  auto stored = co_await admin_http::run_store_job(std::move(job));
  co_return co_await finish_guild_peer_change(state, std::move(stored), create ? 201 : 200);
}

rt::Awaitable<AdminResponse> create_guild_peer(State state, AdminRequest request) {
  return store_guild_peer(std::move(state), std::move(request), true);
}

rt::Awaitable<AdminResponse> update_guild_peer(State state, AdminRequest request) {
  return store_guild_peer(std::move(state), std::move(request), false);
}

rt::Awaitable<AdminResponse> delete_guild_peer(State state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto body = admin_http::take_strict_json_body<HostnameRequest>(request);
  if (!body) co_return invalid_request();
  auto job = [database = state->database, hostname = std::move(body->hostname)] {
    return persistence::delete_guild_peer(database, hostname);
  };
  auto stored = co_await admin_http::run_store_job(std::move(job));
  co_return co_await finish_guild_peer_change(state, std::move(stored), 200);
}

rt::Awaitable<AdminResponse> connect_guild_peer_now(State state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto body = admin_http::take_strict_json_body<HostnameRequest>(request);
  if (!body) co_return invalid_request();
  guild::GuildService* service = running(state);
  if (!service) co_return unavailable();
  const auto ineligible = guild::guild_ineligible_servers(*service);
  if (!ineligible || !ineligible->empty()) co_return cluster_unavailable();
  // A switched-off peer is never dialled: asking to connect it now turns it on first, so that
  // the row says what runs and a later switch-off or delete ends this connection too.
  auto enable = [database = state->database, hostname = body->hostname] {
    return persistence::enable_guild_peer(database, hostname);
  };
  auto enabled = co_await admin_http::run_store_job(std::move(enable));
  if (!enabled) co_return unavailable();
  if (!*enabled) co_return guild_peer_error_reply(enabled->error());
  if (**enabled && !co_await guild::reload_guild_peers(state->guild->service())) co_return unavailable();
  if (!guild::request_guild_peer_connect(*service, body->hostname)) {
    co_return admin_http::error_response(404, "guild_peer_not_found");
  }
  co_return AdminResponse::empty(204);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<protocol::SecretBytes> decode_guild_key_hex(std::string_view text) {
  const std::string_view digits = encoding::trim_unicode_space(text);
  if (digits.size() < kMinimumKeyDigits || digits.size() % 2 != 0) return std::nullopt;
  bool valid = true;
  auto key = protocol::SecretBytes::build(digits.size() / 2, [&](std::span<char> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const int high = hex_digit(digits[2 * i]);
      const int low = hex_digit(digits[2 * i + 1]);
      if (high < 0 || low < 0) {
        valid = false;
        out[i] = 0;
        continue;
      }
      out[i] = static_cast<char>((high << 4) | low);
    }
  });
  if (!valid) return std::nullopt;
  return key;
}

admin_http::Router guild_peer_admin_routes(GuildPeerAdminState state) {
  auto shared = std::make_shared<const GuildPeerAdminState>(std::move(state));
  admin_http::Router router;
  const auto bind = [&](std::string_view path, std::string_view method, auto handler) {
    router.route(path, method, [shared, handler](AdminRequest request) { return handler(shared, std::move(request)); });
  };
  bind(kGuildPeersPath, "GET", get_guild_peers);
  bind(kGuildPeersPath, "POST", create_guild_peer);
  bind(kGuildPeersPath, "PUT", update_guild_peer);
  bind(kGuildPeersPath, "DELETE", delete_guild_peer);
  bind(kGuildPeerConnectPath, "POST", connect_guild_peer_now);
  return router;
}

}  // namespace korvane::admin_guild_peers
