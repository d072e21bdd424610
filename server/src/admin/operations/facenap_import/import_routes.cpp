#include "admin/operations/facenap_import/import_routes.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <string>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/peer_address.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/facenap_import/import_apply_job.hpp"
#include "admin/operations/facenap_import/last_import.hpp"
#include "admin/operations/facenap_import/scan_reply.hpp"
#include "admin/operations/request_documents/import_records.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::admin_facenap_import {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using State = std::shared_ptr<const ImportRouteState>;

AdminResponse to_response(const ImportReply& reply) {
  if (reply.body.empty()) return AdminResponse::empty(reply.status);
  return AdminResponse::json(reply.status, reply.body);
}

// The last import for the status: none without one, the store error's text when it cannot be
// read.
std::expected<std::optional<backup_restore::JsonText>, std::optional<std::string>> last_result(
    const db::MainDatabase& database) {
  auto read = read_last_facenap_import(database);
  if (!read) return std::unexpected(std::optional<std::string>(db::describe_store_error(read.error())));
  return std::move(*read);
}

rt::Awaitable<AdminResponse> get_import_status(State state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  // The files and the job are copied first, then the audit log is read on the same job.
  auto job = [state] {
    return backup_restore::answer_import_status(state->import_state->job(),
                                                [&state] { return last_result(state->database); });
  };
  auto answered = co_await admin_http::run_store_job(std::move(job));
  if (!answered) co_return to_response(import_unavailable_reply());
  co_return AdminResponse::json(answered->status, std::move(answered->body));
}

rt::Awaitable<AdminResponse> post_import_scan(State state, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto body = admin_http::take_strict_json_body<admin::ScanRequest>(request);
  if (!body) co_return to_response(invalid_request_reply());
  // From here on the earlier scan and preview are gone, whatever this scan gives.
  if (!state->import_state->begin_scan()) co_return to_response(import_running_reply());
  const std::filesystem::path folder = requested_folder(body->folder);
  auto job = [state, folder] { return state->folders->scan_folder(folder); };
  auto scanned = co_await admin_http::run_store_job(std::move(job));
  if (!scanned) co_return to_response(import_unavailable_reply());
  if (!*scanned) co_return to_response(import_error_reply(scanned->error()));
  auto reply = write_scan_reply(folder.string(), **scanned);
  if (!reply) co_return to_response(import_unavailable_reply());
  ScannedFolder kept{folder, std::move((*scanned)->files)};
  // A job that started meanwhile keeps the folder it reads.
  if (!state->import_state->finish_scan(std::move(kept))) co_return to_response(import_running_reply());
  co_return AdminResponse::json(200, std::move(*reply));
}

rt::Awaitable<AdminResponse> post_import_preview(State state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<admin::PreviewRequest>(request);
  if (!body) co_return std::move(body.error());
  auto scanned = state->import_state->begin_preview(requested_folder(body->folder));
  if (!scanned) co_return to_response(scanned.error());
  ReviewChoice choice{body->targets, body->channels};
  auto job = [state, folder = *scanned, choice] { return state->folders->prepare_review(folder, choice); };
  auto prepared = co_await admin_http::run_store_job(std::move(job));
  if (!prepared) co_return to_response(import_unavailable_reply());
  if (!*prepared) co_return to_response(import_error_reply(prepared->error()));
  ImportReview review;
  review.folder = scanned->folder;
  review.targets.assign(body->targets.begin(), body->targets.end());
  if (body->channels) review.channels.emplace(body->channels->begin(), body->channels->end());
  review.fingerprint = std::move((*prepared)->fingerprint);
  // An apply job that started meanwhile keeps what it reads; this preview is dropped.
  const auto id = state->import_state->store_preview(std::move(review), std::move((*prepared)->files));
  if (!id) co_return to_response(import_running_reply());
  co_return AdminResponse::json(200, R"({"preview":)" + (*prepared)->preview + R"(,"previewId":)" +
                                         std::to_string(*id) + "}");
}

rt::Awaitable<AdminResponse> post_import_apply(State state, AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<admin::ApplyRequest>(request);
  if (!body) co_return std::move(body.error());
  auto review = state->import_state->take_review(requested_folder(body->folder), body->preview_id);
  if (!review) co_return to_response(review.error());
  // The job is marked as hashing already, so whatever arrives before its first step is refused.
  // Nobody awaits it; its end is the state it leaves.
  const auto executor = co_await boost::asio::this_coro::executor;
  auto job = run_import_job(state, std::move(*review), admin->actor());
  rt::spawn_beside(executor, std::move(job));
  co_return AdminResponse::json(202, R"({"started":true})");
}

// The console offers its browse button only where a native folder dialog exists; none here.
rt::Awaitable<AdminResponse> get_folder_picker(AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  co_return AdminResponse::json(200, R"({"available":false})");
}

rt::Awaitable<AdminResponse> post_folder_picker(AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  // Only a browser on this machine may open a dialog on it.
  if (!admin_http::is_loopback_peer(request.peer.peer.ip)) {
    co_return admin_http::error_response(403, "folder-picker-local-only");
  }
  // This platform has no native folder dialog.
  co_return admin_http::error_response(501, "folder-picker-unsupported");
}

}  // namespace

admin_http::Router facenap_import_router(State state) {
  admin_http::Router router;
  // The lambdas only forward to coroutines that take the state by value.
  router.route(kRouteImportStatus, "GET",
               [state](AdminRequest request) { return get_import_status(state, std::move(request)); });
  router.route(kRouteImportScan, "POST",
               [state](AdminRequest request) { return post_import_scan(state, std::move(request)); });
  router.route(kRoutePreview, "POST",
               [state](AdminRequest request) { return post_import_preview(state, std::move(request)); });
  router.route(kRouteApply, "POST",
               [state](AdminRequest request) { return post_import_apply(state, std::move(request)); });
  router.route(kRouteFolderPicker, "GET", [](AdminRequest request) { return get_folder_picker(std::move(request)); });
  router.route(kRouteFolderPicker, "POST", [](AdminRequest request) { return post_folder_picker(std::move(request)); });
  return router;
}

}  // namespace korvane::admin_facenap_import
