#pragma once
// The management router: the five paged lists, the registered-channel and channel MOTD routes,
// the start-up registration route and the account and ban actions, all sharing one state (the
// read model, a cursor book made with the router, the audit context). The admin router merges it
// only when the service provides a read model. Every route answers a bare 401 to a request the
// authentication layer admitted no administrator for, before anything else is read.

#include <memory>

#include "admin/listener/http/router.hpp"
#include "admin/operations/management/lists/cursor_book.hpp"
#include "admin/operations/management/routes/management_action_routes.hpp"
#include "admin/operations/management/lists/read_model.hpp"
#include "admin/operations/management/startup_registration.hpp"

namespace korvane::admin_management {

inline constexpr std::string_view kRouteOnlineUsers = "/api/v1/admin/users/online";
inline constexpr std::string_view kRouteLinkedServers = "/api/v1/admin/linked-servers";
inline constexpr std::string_view kRouteChannels = "/api/v1/admin/channels";
inline constexpr std::string_view kRouteRegisteredChannels = "/api/v1/admin/channels/registered";
inline constexpr std::string_view kRouteChannelMotd = "/api/v1/admin/channels/{id}/motd";

struct ManagementState {
  std::shared_ptr<ManagementReadModel> read_model;
  std::shared_ptr<CursorBook> cursors = std::make_shared<CursorBook>();
};

// The list and channel routes over the state.
admin_http::Router management_list_router(std::shared_ptr<const ManagementState> state);

// Everything above merged: the lists and channels, the account and ban actions and the start-up
// registration.
admin_http::Router management_router(std::shared_ptr<const ManagementState> state,
                                     std::shared_ptr<const ManagementActionState> actions,
                                     std::shared_ptr<const StartupRegistrationState> startup);

}  // namespace korvane::admin_management
