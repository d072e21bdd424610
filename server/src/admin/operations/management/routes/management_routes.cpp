#include <chrono>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/query_string.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/management/channel_payload.hpp"
#include "admin/operations/management/routes/management_router.hpp"
#include "admin/operations/request_documents/management_documents.hpp"
#include "admin/operations/request_documents/registered_channel_document.hpp"
#include "admin/settings/settings_families/settings_frame.hpp"
#include "base/json/writer.hpp"
#include "state/channels/store/channel_name.hpp"

namespace korvane::admin_management {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using ListState = std::shared_ptr<const ManagementState>;

template <class Row>
using PageOperation = std::expected<ManagementPage<Row>, PageError> (ManagementReadModel::*)(const ListRequest&) const;

AdminResponse management_unavailable() { return admin_http::error_response(503, "management_unavailable"); }

std::string observed_at_utc() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return format_utc_seconds(now.time_since_epoch().count()).value_or(std::string());
}

template <class Row>
rt::Awaitable<AdminResponse> serve_list(ListState state, ListRoute route, PageOperation<Row> operation,
                                        AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto query = read_list_query(request.target);
  if (!query) co_return admin_http::query_refusal_response(query.error());
  auto parsed = parse_list_request(*query, route, *state->cursors);
  if (!parsed) co_return admin_http::error_response(400, parsed.error());
  auto job = [model = state->read_model, operation, list_request = *parsed] {
    return ((*model).*operation)(list_request);
  };
  auto page = co_await admin_http::run_store_job(std::move(job));
  if (!page) co_return management_unavailable();
  if (!*page) {
    if (page->error() == PageError::Stale) co_return admin_http::error_response(400, "expired_cursor");
    co_return management_unavailable();
  }
  std::optional<std::string> next_cursor;
  if ((*page)->next_position) {
    next_cursor = state->cursors->issue(CursorEntry{(*page)->context, *(*page)->next_position, parsed->filter,
                                                    parsed->sort, route, parsed->limit});
    if (!next_cursor) co_return management_unavailable();
  }
  auto body = write_page<Row>((*page)->rows, next_cursor, (*page)->total_count, observed_at_utc());
  if (!body) co_return management_unavailable();
  co_return AdminResponse::json(200, std::move(*body));
}

template <class Row>
void add_list_route(admin_http::Router& router, const ListState& state, std::string_view path, ListRoute route,
                    PageOperation<Row> operation) {
  router.route(path, "GET", [state, route, operation](AdminRequest request) {
    return serve_list<Row>(state, route, operation, std::move(request));
  });
}

AdminResponse channel_reply(int status, std::string_view name) {
  json::Writer writer;
  writer.begin_object();
  writer.key("channel");
  writer.string(name);
  writer.end_object();
  auto body = writer.finish();
  if (!body) return admin_http::error_response(503, "channel_unavailable");
  return AdminResponse::json(status, std::move(*body));
}

AdminResponse channel_error_reply(ChannelChangeError error) {
  switch (error) {
    case ChannelChangeError::InvalidChannel: return admin_http::error_response(400, "invalid_channel");
    case ChannelChangeError::ChannelExists: return admin_http::error_response(409, "channel_exists");
    case ChannelChangeError::ChannelNotFound: return admin_http::error_response(404, "channel_not_found");
    case ChannelChangeError::TooManyChannels: return admin_http::error_response(409, "too_many_channels");
    case ChannelChangeError::ChannelConflict: return admin_http::error_response(409, "channel_conflict");
    case ChannelChangeError::ChannelUnavailable: break;
  }
  return admin_http::error_response(503, "channel_unavailable");
}

// The refusal when the name with the text would make a message above the payload limit.
std::optional<AdminResponse> payload_refusal(const ManagementReadModel& model, std::string_view name,
                                             std::string_view text) {
  const auto size = wire_payload_size(name, text);
  const std::uint64_t limit = model.payload_limit();
  if (size && *size > limit) return admin_settings_families::payload_too_large_response(limit, *size);
  return std::nullopt;
}

rt::Awaitable<AdminResponse> save_registered_channel(ListState state, AdminRequest request, bool create) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::RegisteredChannelDocument>(request);
  if (!document) co_return std::move(document.error());
  if (auto refused = payload_refusal(*state->read_model, document->name, document->topic)) co_return std::move(*refused);
  ChannelChange change{document->name,
                       document->topic,
                       document->is_private,
                       static_cast<std::uint8_t>(document->min_level),
                       document->anonymous,
                       document->member_limit.value_or(100),
                       create};
  auto job = [model = state->read_model, change = std::move(change)] { return model->channel_change(change); };
  auto saved = co_await admin_http::run_store_job(std::move(job));
  if (!saved) co_return channel_error_reply(ChannelChangeError::ChannelUnavailable);
  if (!*saved) co_return channel_error_reply(saved->error());
  co_return channel_reply(create ? 201 : 200, **saved);
}

rt::Awaitable<AdminResponse> delete_registered_channel(ListState state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::RegisteredChannelNameDocument>(request);
  if (!document) co_return std::move(document.error());
  auto settings_job = [model = state->read_model] { return model->force_enter_channels(); };
  auto forced = co_await admin_http::run_store_job(std::move(settings_job));
  if (!forced || !*forced) co_return channel_error_reply(ChannelChangeError::ChannelUnavailable);
  if (**forced) {
    const auto key = channel::channel_key(document->name);
    if (!key) co_return channel_error_reply(ChannelChangeError::InvalidChannel);
    for (const auto& forced_name : ***forced) {
      if (channel::channel_key(forced_name) == key) {
        co_return admin_http::error_response(409, "channel_used_by_force_enter");
      }
    }
  }
  auto job = [model = state->read_model, name = std::move(document->name)] { return model->channel_removal(name); };
  auto removed = co_await admin_http::run_store_job(std::move(job));
  if (!removed) co_return channel_error_reply(ChannelChangeError::ChannelUnavailable);
  if (!*removed) co_return channel_error_reply(removed->error());
  co_return channel_reply(200, **removed);
}

rt::Awaitable<AdminResponse> put_channel_motd(ListState state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto document = admin_http::read_json_body<admin::ChannelMotdDocument>(request);
  if (!document) co_return std::move(document.error());
  std::string name = request.path_params.empty() ? std::string() : request.path_params.front();
  if (auto refused = payload_refusal(*state->read_model, name, document->motd)) co_return std::move(*refused);
  auto job = [model = state->read_model, name = std::move(name), motd = std::move(document->motd)]() mutable {
    return model->set_channel_motd(name, std::move(motd));
  };
  auto set = co_await admin_http::run_store_job(std::move(job));
  if (set && *set) co_return channel_reply(200, **set);
  if (set && set->error() == ChannelChangeError::ChannelNotFound) {
    co_return admin_http::error_response(404, "channel_not_found");
  }
  co_return admin_http::error_response(503, "channel_motd_unavailable");
}

}  // namespace

admin_http::Router management_list_router(ListState state) {
  admin_http::Router router;
  add_list_route<OnlineUserRow>(router, state, kRouteOnlineUsers, ListRoute::Online,
                                &ManagementReadModel::online_users_page);
  add_list_route<RegisteredUserRow>(router, state, kRouteRegisteredUsers, ListRoute::Registered,
                                    &ManagementReadModel::registered_users_page);
  add_list_route<LinkedServerRow>(router, state, kRouteLinkedServers, ListRoute::Links,
                                  &ManagementReadModel::linked_servers_page);
  add_list_route<ChannelRow>(router, state, kRouteChannels, ListRoute::Channels, &ManagementReadModel::channels_page);
  add_list_route<BanRow>(router, state, kRouteBans, ListRoute::Bans, &ManagementReadModel::bans_page);
  router.route(kRouteRegisteredChannels, "POST",
               [state](AdminRequest request) { return save_registered_channel(state, std::move(request), true); });
  router.route(kRouteRegisteredChannels, "PUT",
               [state](AdminRequest request) { return save_registered_channel(state, std::move(request), false); });
  router.route(kRouteRegisteredChannels, "DELETE",
               [state](AdminRequest request) { return delete_registered_channel(state, std::move(request)); });
  router.route(kRouteChannelMotd, "PUT",
               [state](AdminRequest request) { return put_channel_motd(state, std::move(request)); });
  return router;
}

admin_http::Router management_router(ListState state, std::shared_ptr<const ManagementActionState> actions,
                                     std::shared_ptr<const StartupRegistrationState> startup) {
  admin_http::Router router = management_list_router(std::move(state));
  router.merge(management_action_router(std::move(actions)));
  router.merge(startup_registration_router(std::move(startup)));
  return router;
}

}  // namespace korvane::admin_management
