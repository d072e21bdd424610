// The Dynvale routes: each handler admits the administrator, takes the link, reads its input,
// runs its one link operation on the blocking pool and answers.

#include "admin/settings/dynvale/dynvale_routes.hpp"

#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/query_string.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/request_documents/dynvale_documents.hpp"
#include "base/json/record_reader.hpp"
#include "network/dynvale_link/account/registration.hpp"
#include "network/dynvale_link/account/registration_poll.hpp"
#include "network/dynvale_link/account/service_queries.hpp"
#include "network/dynvale_link/account/sign_in.hpp"
#include "network/dynvale_link/update/host_selection.hpp"
#include "network/dynvale_link/update/ipv6_switch.hpp"
#include "network/dynvale_link/update/link_services.hpp"
#include "network/dynvale_link/update/link_start.hpp"

namespace korvane::admin_dynvale {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using dynvale_update::LinkServices;
using Link = std::shared_ptr<const LinkServices>;
using Control = std::shared_ptr<const open_nap_settings::OpenNapSettingsControl>;

// The administrator and the link, or the answer to send instead.
struct Admitted {
  admin_http::AuthenticatedAdmin admin;
  Link link;
};
std::expected<Admitted, AdminResponse> admit(const AdminRequest& request) {
  auto admin = admin_http::authenticated_admin(request);
  if (!admin) return std::unexpected(AdminResponse::empty(401));
  auto link = request.extension<const LinkServices>();
  if (!link || !link->link) return std::unexpected(AdminResponse::empty(500));
  return Admitted{std::move(*admin), std::move(link)};
}

AdminResponse link_unavailable() { return admin_http::error_response(503, "dynvale_link_unavailable"); }

// The operation's value, or the reply to its failure (a lost job is the link unavailable).
template <class Job>
rt::Awaitable<std::expected<typename std::invoke_result_t<Job&>::value_type, AdminResponse>> run_link_job(Job job) {
  auto done = co_await admin_http::run_store_job(std::move(job));
  if (!done) co_return std::unexpected(link_unavailable());
  if (!*done) co_return std::unexpected(dynvale_error_reply(done->error()));
  if constexpr (std::is_void_v<typename std::invoke_result_t<Job&>::value_type>) {
    co_return std::expected<void, AdminResponse>{};
  } else {
    co_return std::move(**done);
  }
}

rt::Awaitable<std::expected<dynvale_update::DynvaleStatusView, AdminResponse>> read_view(Link link) {
  auto job = [link] { return dynvale_update::read_status_view(*link); };
  co_return co_await run_link_job(std::move(job));
}

rt::Awaitable<AdminResponse> read_status_view_reply(Link link) {
  auto view = co_await read_view(std::move(link));
  if (!view) co_return std::move(view.error());
  co_return status_view_reply(*view);
}

// The change's job run, its value dropped, then the status view.
template <class Job>
rt::Awaitable<AdminResponse> change_then_view(Link link, Job job) {
  auto changed = co_await run_link_job(std::move(job));
  if (!changed) co_return std::move(changed.error());
  co_return co_await read_status_view_reply(std::move(link));
}

// The view as an object; with a primary host, `serverNameSaved` after its save as the server name.
rt::Awaitable<AdminResponse> status_view_with_server_name(Link link, Control control, std::string actor) {
  auto view = co_await read_view(std::move(link));
  if (!view) co_return std::move(view.error());
  if (!view->primary) co_return status_view_object_reply(*view);
  auto job = [control, name = *view->primary, actor = std::move(actor)] {
    return save_server_name(*control, name, actor);
  };
  auto saved = co_await admin_http::run_store_job(std::move(job));
  co_return status_view_object_reply(*view, "serverNameSaved", saved.value_or(false));
}

admin::HostListReply host_list_reply(const dynvale_store::HostList& list) {
  admin::HostListReply reply;
  reply.limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(list.limit, UINT32_MAX));
  for (const auto& host : list.hosts) {
    reply.hosts.push_back({host.fqdn, host.hostname, host.ipv4, host.ipv6, host.status, host.updated_at});
  }
  return reply;
}

template <class Record>
AdminResponse record_reply(const Record& record) {
  auto body = json::write_json(record);
  if (!body) return AdminResponse::empty(500);
  return AdminResponse::json(200, std::move(*body));
}

rt::Awaitable<AdminResponse> get_status(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  co_return co_await read_status_view_reply(std::move(admitted->link));
}

rt::Awaitable<AdminResponse> put_account(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto document = admin_http::read_json_body<admin::AccountDocument>(request);
  if (!document) co_return std::move(document.error());
  auto job = [link = admitted->link, document = std::make_shared<admin::AccountDocument>(std::move(*document))] {
    return dynvale_account::link_account(*link->link, document->email, document->password);
  };
  auto hosts = co_await run_link_job(std::move(job));
  if (!hosts) co_return std::move(hosts.error());
  co_return record_reply(host_list_reply(*hosts));
}

rt::Awaitable<AdminResponse> delete_account(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto job = [link = admitted->link] { return dynvale_update::release_account(*link->link, link_time_now()); };
  auto may_remain = co_await run_link_job(std::move(job));
  if (!may_remain) co_return std::move(may_remain.error());
  auto view = co_await read_view(std::move(admitted->link));
  if (!view) co_return std::move(view.error());
  co_return status_view_object_reply(*view, "aaaaMayRemain", *may_remain);
}

rt::Awaitable<AdminResponse> post_registration(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto document = admin_http::read_json_body<admin::RegistrationDocument>(request);
  if (!document) co_return std::move(document.error());
  auto job = [link = admitted->link, document = std::move(*document)] {
    return dynvale_account::start_registration(*link->link, document.email, document.locale, link_time_now());
  };
  co_return co_await change_then_view(admitted->link, std::move(job));
}

rt::Awaitable<AdminResponse> delete_registration(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto job = [link = admitted->link] { return dynvale_account::cancel_registration(*link->link); };
  co_return co_await change_then_view(admitted->link, std::move(job));
}

rt::Awaitable<AdminResponse> get_hosts(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto job = [link = admitted->link] { return dynvale_update::list_hosts(*link->link); };
  auto hosts = co_await run_link_job(std::move(job));
  if (!hosts) co_return std::move(hosts.error());
  co_return record_reply(host_list_reply(*hosts));
}

// The settings handle of the two host routes (500 without it).
std::expected<Control, AdminResponse> settings_control(const AdminRequest& request) {
  auto control = request.extension<const open_nap_settings::OpenNapSettingsControl>();
  if (!control) return std::unexpected(AdminResponse::empty(500));
  return control;
}

rt::Awaitable<AdminResponse> post_hosts(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto control = settings_control(request);
  if (!control) co_return std::move(control.error());
  auto document = admin_http::read_json_body<admin::NewHostDocument>(request);
  if (!document) co_return std::move(document.error());
  auto job = [link = admitted->link, document = std::move(*document)] {
    return dynvale_update::claim_host(*link->link, document.hostname, document.domain, link_time_now());
  };
  auto claimed = co_await run_link_job(std::move(job));
  if (!claimed) co_return std::move(claimed.error());
  co_return co_await status_view_with_server_name(std::move(admitted->link), std::move(*control),
                                                  admitted->admin.actor());
}

rt::Awaitable<AdminResponse> put_host(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto control = settings_control(request);
  if (!control) co_return std::move(control.error());
  auto document = admin_http::read_json_body<admin::HostDocument>(request);
  if (!document) co_return std::move(document.error());
  auto job = [link = admitted->link, document = std::move(*document)] {
    return dynvale_update::select_hosts(*link->link, document.fqdns, link_time_now());
  };
  auto selected = co_await run_link_job(std::move(job));
  if (!selected) co_return std::move(selected.error());
  co_return co_await status_view_with_server_name(std::move(admitted->link), std::move(*control),
                                                  admitted->admin.actor());
}

rt::Awaitable<AdminResponse> get_domains(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto job = [link = admitted->link] { return dynvale_account::list_domains(*link->link); };
  auto domains = co_await run_link_job(std::move(job));
  if (!domains) co_return std::move(domains.error());
  const auto& rule = domains->hostname_rule;
  co_return record_reply(admin::DomainsReply{
      std::move(domains->domains), admin::HostnameRuleReply{rule.min, rule.max, rule.pattern, rule.no_double_hyphen}});
}

// `name` and `domain` of the query, each once; other keys ignored.
struct AvailabilityQuery {
  std::string name;
  std::string domain;
};
std::expected<AvailabilityQuery, AdminResponse> read_availability_query(const AdminRequest& request) {
  auto pairs = admin_http::decode_query_pairs(admin_http::query_of(request.target));
  if (!pairs) return std::unexpected(admin_http::query_refusal_response(pairs.error()));
  std::optional<std::string> name;
  std::optional<std::string> domain;
  for (auto& [key, value] : *pairs) {
    if (key == "name") name = std::move(value);
    if (key == "domain") domain = std::move(value);
  }
  if (!name) return std::unexpected(admin_http::query_refusal_response("missing field `name`"));
  if (!domain) return std::unexpected(admin_http::query_refusal_response("missing field `domain`"));
  return AvailabilityQuery{std::move(*name), std::move(*domain)};
}

rt::Awaitable<AdminResponse> get_availability(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto query = read_availability_query(request);
  if (!query) co_return std::move(query.error());
  auto job = [link = admitted->link, query = std::move(*query)] {
    return dynvale_account::check_availability(*link->link, query.name, query.domain);
  };
  auto answer = co_await run_link_job(std::move(job));
  if (!answer) co_return std::move(answer.error());
  co_return record_reply(admin::AvailabilityReply{answer->available, answer->reason});
}

rt::Awaitable<AdminResponse> post_update(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto job = [link = admitted->link] { return dynvale_update::update_now(*link, link_time_now()); };
  co_return co_await change_then_view(admitted->link, std::move(job));
}

rt::Awaitable<AdminResponse> put_ipv6(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto document = admin_http::read_json_body<admin::RegisterIpv6Document>(request);
  if (!document) co_return std::move(document.error());
  auto job = [link = admitted->link, on = document->register_ipv6] {
    return dynvale_update::set_ipv6_registration(*link->link, on, link_time_now());
  };
  co_return co_await change_then_view(admitted->link, std::move(job));
}

rt::Awaitable<AdminResponse> delete_ipv6(AdminRequest request) {
  auto admitted = admit(request);
  if (!admitted) co_return std::move(admitted.error());
  auto job = [link = admitted->link] { return dynvale_update::withdraw_ipv6_records(*link->link, link_time_now()); };
  co_return co_await change_then_view(admitted->link, std::move(job));
}

}  // namespace

admin_http::Router dynvale_routes() {
  admin_http::Router router;
  router.route(kStatusPath, "GET", get_status);
  router.route(kAccountPath, "PUT", put_account);
  router.route(kAccountPath, "DELETE", delete_account);
  router.route(kRegistrationPath, "POST", post_registration);
  router.route(kRegistrationPath, "DELETE", delete_registration);
  router.route(kHostsPath, "GET", get_hosts);
  router.route(kHostsPath, "POST", post_hosts);
  router.route(kHostPath, "PUT", put_host);
  router.route(kDomainsPath, "GET", get_domains);
  router.route(kAvailabilityPath, "GET", get_availability);
  router.route(kUpdatePath, "POST", post_update);
  router.route(kIpv6Path, "PUT", put_ipv6);
  router.route(kIpv6Path, "DELETE", delete_ipv6);
  return router;
}

}  // namespace korvane::admin_dynvale
