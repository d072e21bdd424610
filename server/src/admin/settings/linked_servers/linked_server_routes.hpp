#pragma once
// The server links as the console edits them: POST, PUT and DELETE /api/v1/admin/linked-servers
// (a linked server named by host name and port in the body; a PUT may point it at a new one with
// newHostname and newPort), POST .../linked-servers/connect,
// GET and PUT /api/v1/admin/link-settings and GET and PUT /api/v1/admin/settings/redirect (the
// PUT with the document revision in If-Match). Every document fault is answered 400
// "invalid_request"; store work runs on the blocking pool and a lost job answers 503
// "linked_servers_unavailable". The link-settings and redirect PUTs read, check and write in one
// transaction. Passwords are sealed by the store and never answered.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "links/persistence/linked_server_repository.hpp"
#include "rt/awaitable.hpp"

namespace korvane::admin_linked_servers {

inline constexpr std::string_view kLinkedServersPath = "/api/v1/admin/linked-servers";
inline constexpr std::string_view kConnectPath = "/api/v1/admin/linked-servers/connect";
inline constexpr std::string_view kLinkSettingsPath = "/api/v1/admin/link-settings";
inline constexpr std::string_view kRedirectPath = "/api/v1/admin/settings/redirect";

enum class LinkConnectOutcome : std::uint8_t { Started, AlreadyLinked, NotFound, Unavailable };

// The link layer's side, each optional: start a connection to a configured linked server now
// (the host name as the administrator sent it), and offer a changed configuration to the
// running link supervisor (true when it took it, false when a restart is needed), with the
// administrator who changed it, named as the one who ended the links it ends.
using LinkConnector = std::function<rt::Awaitable<LinkConnectOutcome>(std::string hostname, std::uint16_t port)>;
using LinkSettingsApplier = std::function<rt::Awaitable<bool>(std::string actor)>;

struct LinkedServerAdminState {
  server_link_persistence::LinkedServerRepository repository;
  LinkConnector connector;  // empty: connect answers 503
  LinkSettingsApplier applier;  // empty: every change answers restartRequired true
};

admin_http::Router linked_server_admin_routes(LinkedServerAdminState state);

}  // namespace korvane::admin_linked_servers
