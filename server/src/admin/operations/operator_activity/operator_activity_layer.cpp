#include "admin/operations/operator_activity/operator_activity_layer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "admin/access/session_auth/admin_auth_router.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/unchanged_secrets.hpp"
#include "ascii_case.hpp"
#include "base/json/value_tree.hpp"
#include "dotted_quad.hpp"
#include "percent_encoding.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "unicode_fold.hpp"

namespace korvane::admin_operator_activity {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::AdminService;
using admin_session_auth::AdminAuditLog;
using admin_session_auth::OperatorActivity;
using admin_session_auth::OperatorActivityNote;
using Log = std::shared_ptr<AdminAuditLog>;

constexpr std::string_view kRegisteredChannels = "/api/v1/admin/channels/registered";
constexpr std::string_view kAdminAccess = "/api/v1/admin/settings/admin-access";
// Families saved by a PUT under these prefixes, and the two saved elsewhere.
constexpr std::array<std::string_view, 2> kSettingsPrefixes{"/api/v1/admin/settings/", "/api/v1/settings/"};
constexpr std::array<std::string_view, 2> kOtherFamilies{"/api/v1/admin/link-settings",
                                                         "/api/v1/admin/startup-registration"};

std::string ip_text(const bans::IpAddress& ip) {
  if (ip.family == bans::IpAddress::Family::V6) return bans::format_ipv6_canonical(ip);
  return encoding::dotted_quad_text(std::span(ip.bytes).first<4>());
}

void remove_headers(admin_http::HeaderFields& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers.fields, [&](const auto& field) {
    return std::ranges::any_of(names,
                               [&](std::string_view name) { return encoding::equal_ignoring_ascii_case(field.first, name); });
  });
}

// The same request as a read of `path`, without a body.
AdminRequest read_of(const AdminRequest& request, std::string_view path) {
  AdminRequest read = request;
  read.method = "GET";
  read.target = std::string(path);
  read.body.clear();
  remove_headers(read.headers, {"If-Match", "Content-Length", "Content-Type"});
  return read;
}

// The reply's body as a JSON object; none for a streamed body or anything else.
std::optional<boost::json::object> object_of(const AdminResponse& reply) {
  if (reply.body_stream) return std::nullopt;
  auto parsed = json::parse_to_value(reply.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->as_object());
}

std::optional<boost::json::object> object_of_text(std::string_view text) {
  auto parsed = json::parse_to_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->as_object());
}

std::string text_member(const std::optional<boost::json::object>& object, std::string_view key) {
  if (!object) return {};
  const auto found = object->find(key);
  if (found == object->end() || !found->value().is_string()) return {};
  return std::string(found->value().as_string());
}

std::string actor_of(const AdminRequest& request) {
  const auto admin = admin_http::authenticated_admin(request);
  return admin ? admin->actor() : std::string();
}

bool is_2xx(int status) { return status >= 200 && status <= 299; }

rt::Awaitable<AdminResponse> settings_save(Log log, AdminRequest request, AdminService next, std::string family) {
  const std::string path(request.path());
  const std::string actor = actor_of(request);
  const bool new_password =
      path == kAdminAccess && !text_member(object_of_text(request.body), "password").empty();
  // Named, not temporaries inside the co_await expressions: g++ 12 destroys those twice.
  auto reading = next(read_of(request, path));
  const AdminResponse current = co_await std::move(reading);
  const auto before = current.status == 200 ? object_of(current) : std::nullopt;
  auto saving = next(std::move(request));
  AdminResponse saved = co_await std::move(saving);
  if (!is_2xx(saved.status)) co_return saved;
  if (before) {
    OperatorActivityNote note{OperatorActivity::SettingsSaved, actor, std::move(family), {}, {}};
    if (const auto after = object_of(saved)) note.changes = setting_changes(*before, *after);
    log->record_operator_activity(std::move(note));
  }
  if (new_password) log->record_operator_activity({OperatorActivity::ConsolePasswordChanged, actor, {}, {}, {}});
  co_return saved;
}

rt::Awaitable<AdminResponse> sign_in(Log log, AdminRequest request, AdminService next) {
  const std::string username = text_member(object_of_text(request.body), "username");
  const std::string ip = ip_text(request.peer.peer.ip);
  auto signing_in = next(std::move(request));
  AdminResponse reply = co_await std::move(signing_in);
  if (reply.status == 200) log->record_operator_activity({OperatorActivity::SignedIn, username, {}, ip, {}});
  if (reply.status == 401) log->record_operator_activity({OperatorActivity::SignInRefused, username, {}, ip, {}});
  co_return reply;
}

rt::Awaitable<AdminResponse> sign_out(Log log, AdminRequest request, AdminService next) {
  // Who signs out is the session's user, which the sign-out ends: read it first.
  auto reading = next(read_of(request, admin_session_auth::kRouteSession));
  const AdminResponse current = co_await std::move(reading);
  const auto session = object_of(current);
  const std::string ip = ip_text(request.peer.peer.ip);
  auto signing_out = next(std::move(request));
  AdminResponse reply = co_await std::move(signing_out);
  if (is_2xx(reply.status)) {
    log->record_operator_activity({OperatorActivity::SignedOut, text_member(session, "username"), {}, ip, {}});
  }
  co_return reply;
}

rt::Awaitable<AdminResponse> channel_change(Log log, AdminRequest request, AdminService next) {
  const bool registering = request.method == "POST";
  const std::string actor = actor_of(request);
  const std::string asked = text_member(object_of_text(request.body), "name");
  auto changing = next(std::move(request));
  AdminResponse reply = co_await std::move(changing);
  if (is_2xx(reply.status)) {
    std::string name = text_member(object_of(reply), "channel");
    if (name.empty()) name = asked;
    log->record_operator_activity(
        {registering ? OperatorActivity::ChannelRegistered : OperatorActivity::ChannelDeleted, actor, std::move(name), {}, {}});
  }
  co_return reply;
}

// A linked-server or guild-peer row as the console changes it: POST on the path adds one, PUT
// changes it, DELETE deletes it, POST on the connect path asks to connect now. A change whose
// only difference is the row's switch is told as enabling or disabling it.
struct RowFamily {
  std::string_view path;
  std::string_view connect_path;
  bool named_with_port = false;             // a linked server is its host name and port
  std::span<const std::string_view> settings;  // the keys of a listed row that the operator sets
  std::span<const std::string_view> secrets;   // request keys that replace a secret when given
  OperatorActivity added, changed, deleted, enabled, disabled, connect_asked;
};

constexpr std::array<std::string_view, 8> kLinkedServerSettings{
    "enabled", "authMode", "lanOverrideIp", "compressionMode", "autoReconnect", "reconnectSeconds", "redirectTarget",
    "comment"};
constexpr std::array<std::string_view, 2> kLinkedServerSecrets{"password", "remotePassword"};
constexpr std::array<std::string_view, 5> kGuildPeerSettings{"enabled", "port", "connectHost", "autoReconnect",
                                                             "comment"};
constexpr std::array<std::string_view, 1> kGuildPeerSecrets{"key"};

constexpr std::array<RowFamily, 2> kRowFamilies{{
    {"/api/v1/admin/linked-servers", "/api/v1/admin/linked-servers/connect", true, kLinkedServerSettings,
     kLinkedServerSecrets, OperatorActivity::LinkedServerAdded, OperatorActivity::LinkedServerChanged,
     OperatorActivity::LinkedServerDeleted, OperatorActivity::LinkedServerEnabled,
     OperatorActivity::LinkedServerDisabled, OperatorActivity::LinkedServerConnectAsked},
    {"/api/v1/admin/guild-peers", "/api/v1/admin/guild-peers/connect", false, kGuildPeerSettings, kGuildPeerSecrets,
     OperatorActivity::GuildPeerAdded, OperatorActivity::GuildPeerChanged, OperatorActivity::GuildPeerDeleted,
     OperatorActivity::GuildPeerEnabled, OperatorActivity::GuildPeerDisabled, OperatorActivity::GuildPeerConnectAsked},
}};

// The row a request names: its host name as the store keeps it (trimmed, ASCII letters lowered)
// and, for a linked server, its port.
struct RowName {
  std::string hostname;
  std::optional<std::int64_t> port;
  std::string target() const { return port ? hostname + ":" + std::to_string(*port) : hostname; }
};

std::optional<RowName> row_name_of(const RowFamily& family, const std::optional<boost::json::object>& body) {
  const std::string asked = text_member(body, "hostname");
  const std::string_view trimmed = encoding::trim_unicode_space(asked);
  if (trimmed.empty()) return std::nullopt;
  RowName name{encoding::ascii_lowercase(trimmed), std::nullopt};
  if (family.named_with_port) {
    const auto* port = body->if_contains("port");
    if (!port || !port->is_number()) return std::nullopt;
    if (port->is_int64()) name.port = port->as_int64();
    else if (port->is_uint64() && port->as_uint64() <= 65535) name.port = static_cast<std::int64_t>(port->as_uint64());
    else return std::nullopt;
  }
  return name;
}

// The name a linked-server row has after a change that points it at another server name or port
// (newHostname, newPort); the name it had when the change names neither.
RowName renamed_row_name(const RowFamily& family, const boost::json::object& body, RowName name) {
  if (!family.named_with_port) return name;
  const std::string asked = text_member(body, "newHostname");
  if (const std::string_view trimmed = encoding::trim_unicode_space(asked); !trimmed.empty()) {
    name.hostname = encoding::ascii_lowercase(trimmed);
  }
  if (const auto* port = body.if_contains("newPort"); port && port->is_uint64() && port->as_uint64() <= 65535) {
    name.port = static_cast<std::int64_t>(port->as_uint64());
  } else if (port && port->is_int64()) {
    name.port = port->as_int64();
  }
  return name;
}

bool names_row(const RowName& name, const boost::json::object& row) {
  const auto* hostname = row.if_contains("hostname");
  if (!hostname || !hostname->is_string() ||
      !encoding::equal_ignoring_ascii_case(std::string_view(hostname->as_string()), name.hostname)) {
    return false;
  }
  if (!name.port) return true;
  const auto* port = row.if_contains("port");
  if (port && port->is_int64()) return port->as_int64() == *name.port;
  return port && port->is_uint64() && port->as_uint64() == static_cast<std::uint64_t>(*name.port);
}

// The listed row the name gives, read through the list route page by page as the console reads
// it; none when it is not listed or the list cannot be read.
// `read` is the request as a read of the list.
rt::Awaitable<std::optional<boost::json::object>> listed_row(const AdminService& next, AdminRequest read,
                                                             const RowFamily& family, RowName name) {
  constexpr int kMostPages = 200;
  read.target = std::string(family.path) + (family.named_with_port ? "?limit=500" : "");
  for (int page = 0; page < kMostPages; ++page) {
    auto reading = next(read);
    const AdminResponse listed = co_await std::move(reading);
    if (listed.status != 200) co_return std::nullopt;
    auto body = object_of(listed);
    if (!body) co_return std::nullopt;
    if (const auto* rows = body->if_contains("rows"); rows && rows->is_array()) {
      for (const auto& row : rows->as_array()) {
        if (row.is_object() && names_row(name, row.as_object())) co_return row.as_object();
      }
    }
    const std::string cursor = text_member(body, "nextCursor");
    if (cursor.empty()) co_return std::nullopt;
    read.target = std::string(family.path) + "?cursor=" + encoding::percent_encode_component(cursor);
  }
  co_return std::nullopt;
}

// What the operator set differently, the row before against the row after; a secret given in
// the request is told as changed, never with its value (the log writes a secret's text as
// redacted), unless the handler kept it as stored.
std::vector<admin_session_auth::SettingChangeNote> row_changes(const RowFamily& family,
                                                               const boost::json::object& before,
                                                               const boost::json::object& after,
                                                               const std::optional<boost::json::object>& body,
                                                               const admin_http::UnchangedSecrets& unchanged) {
  boost::json::object settings_before;
  boost::json::object settings_after;
  for (const std::string_view key : family.settings) {
    if (const auto* value = before.if_contains(key)) settings_before[key] = *value;
    if (const auto* value = after.if_contains(key)) settings_after[key] = *value;
  }
  auto changes = setting_changes(settings_before, settings_after);
  for (const std::string_view key : family.secrets) {
    if (!encoding::trim_unicode_space(text_member(body, key)).empty() && !unchanged.holds(key)) {
      changes.push_back({std::string(key), "\"[REDACTED]\"", "\"[REDACTED]\""});
    }
  }
  return changes;
}

rt::Awaitable<AdminResponse> row_change(Log log, AdminRequest request, AdminService next, const RowFamily& family) {
  const std::string actor = actor_of(request);
  const auto body = object_of_text(request.body);
  const auto name = body ? row_name_of(family, body) : std::nullopt;
  const bool connect = request.path() == family.connect_path;
  const bool changing = !connect && request.method == "PUT";
  const AdminRequest read = read_of(request, family.path);
  std::optional<boost::json::object> before;
  if ((changing || connect) && name) {
    auto reading = listed_row(next, read, family, *name);
    before = co_await std::move(reading);
  }
  const std::string method = request.method;
  const auto unchanged = std::make_shared<admin_http::UnchangedSecrets>();
  if (changing) request.request_extensions.insert(unchanged);
  auto forwarding = next(std::move(request));
  AdminResponse reply = co_await std::move(forwarding);
  if (!is_2xx(reply.status) || !name) co_return reply;
  OperatorActivityNote note{family.changed, actor, name->target(), {}, {}};
  if (connect) {
    // Connecting a switched-off row turns it on: told as such before the connect itself.
    if (const auto* was = before ? before->if_contains("enabled") : nullptr; was && was->is_bool() && !was->as_bool()) {
      log->record_operator_activity({family.enabled, actor, name->target(), {}, {}});
    }
    note.kind = family.connect_asked;
  } else if (method == "POST") {
    note.kind = family.added;
  } else if (method == "DELETE") {
    note.kind = family.deleted;
  } else {
    const RowName renamed = renamed_row_name(family, *body, *name);
    std::optional<boost::json::object> after;
    if (before) {
      auto reading = listed_row(next, read, family, renamed);
      after = co_await std::move(reading);
    }
    if (before && after) note.changes = row_changes(family, *before, *after, body, *unchanged);
    // A row pointed at another server name or port says so first, in the row's own words.
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    if (renamed.port != name->port) {
      note.changes.insert(note.changes.begin(),
                          {"port", std::to_string(name->port.value_or(0)), std::to_string(renamed.port.value_or(0))});
    }
    if (renamed.hostname != name->hostname) {
      note.changes.insert(note.changes.begin(), {"hostname", quoted(name->hostname), quoted(renamed.hostname)});
    }
    if (note.changes.size() == 1 && note.changes.front().key == "enabled") {
      note.kind = note.changes.front().new_value == "true" ? family.enabled : family.disabled;
      note.changes.clear();
    }
  }
  log->record_operator_activity(std::move(note));
  co_return reply;
}

const RowFamily* row_family_of(const AdminRequest& request) {
  const std::string_view path = request.path();
  for (const RowFamily& family : kRowFamilies) {
    if (path == family.connect_path && request.method == "POST") return &family;
    if (path == family.path && (request.method == "POST" || request.method == "PUT" || request.method == "DELETE")) {
      return &family;
    }
  }
  return nullptr;
}

// Picks the recording of the request, or none; not a coroutine itself.
rt::Awaitable<AdminResponse> activity(Log log, AdminRequest request, AdminService next) {
  const std::string path(request.path());
  if (request.method == "POST" && path == admin_session_auth::kRouteLogin) {
    return sign_in(std::move(log), std::move(request), std::move(next));
  }
  if (request.method == "POST" && path == admin_session_auth::kRouteLogout) {
    return sign_out(std::move(log), std::move(request), std::move(next));
  }
  if (path == kRegisteredChannels && (request.method == "POST" || request.method == "DELETE")) {
    return channel_change(std::move(log), std::move(request), std::move(next));
  }
  if (const RowFamily* family = row_family_of(request)) {
    return row_change(std::move(log), std::move(request), std::move(next), *family);
  }
  if (std::string family(settings_family_of(path)); request.method == "PUT" && !family.empty()) {
    return settings_save(std::move(log), std::move(request), std::move(next), std::move(family));
  }
  return next(std::move(request));
}

}  // namespace

std::string_view settings_family_of(std::string_view path) {
  for (const std::string_view prefix : kSettingsPrefixes) {
    if (path.starts_with(prefix) && path.size() > prefix.size()) return path.substr(prefix.size());
  }
  for (const std::string_view family : kOtherFamilies) {
    if (path == family) return path.substr(path.rfind('/') + 1);
  }
  return {};
}

std::vector<admin_session_auth::SettingChangeNote> setting_changes(const boost::json::object& before,
                                                                   const boost::json::object& after) {
  std::vector<admin_session_auth::SettingChangeNote> changes;
  const auto written = [](const boost::json::value* value) {
    if (!value) return std::string("null");
    return json::write_sorted(*value).value_or(std::string("null"));
  };
  const auto note = [&](std::string_view key) {
    if (key == "revision" || key == "sentPayload") return;
    const auto old_value = written(before.if_contains(key));
    const auto new_value = written(after.if_contains(key));
    if (old_value != new_value) changes.push_back({std::string(key), old_value, new_value});
  };
  for (const auto& entry : after) note(entry.key());
  for (const auto& entry : before) {
    if (!after.contains(entry.key())) note(entry.key());
  }
  return changes;
}

admin_http::AdminLayer operator_activity_layer(Log log) {
  return [log = std::move(log)](AdminRequest request, AdminService next) -> rt::Awaitable<AdminResponse> {
    if (!log) return next(std::move(request));
    return activity(log, std::move(request), std::move(next));
  };
}

}  // namespace korvane::admin_operator_activity
