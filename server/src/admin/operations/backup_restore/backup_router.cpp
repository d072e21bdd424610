#include "admin/operations/backup_restore/backup_router.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/backup_restore/admin_routes.hpp"

namespace korvane::backup_restore {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

// The upload's body as the connection streams it, one piece a frame. A request built without a
// reader (a caller inside the process) hands over its received body as one frame.
class RequestUploadBody final : public UploadBody {
 public:
  RequestUploadBody(std::shared_ptr<admin_http::AdminBodyReader> reader, std::string received)
      : reader_(std::move(reader)), received_(std::move(received)) {}

  [[nodiscard]] rt::Awaitable<std::expected<std::optional<BodyFrame>, BodyReadError>> next() override {
    if (!reader_) {
      if (taken_) co_return std::optional<BodyFrame>();
      taken_ = true;
      co_return std::optional<BodyFrame>(BodyFrame{true, std::move(received_)});
    }
    auto piece = co_await reader_->next();
    if (!piece) co_return std::unexpected(BodyReadError::Broken);
    if (!piece->has_value()) co_return std::optional<BodyFrame>();
    co_return std::optional<BodyFrame>(BodyFrame{true, std::move(**piece)});
  }

 private:
  std::shared_ptr<admin_http::AdminBodyReader> reader_;
  std::string received_;
  bool taken_ = false;
};

AdminResponse to_response(const AdminReply& reply) {
  if (reply.body.empty()) return AdminResponse::empty(reply.status);
  AdminResponse response = AdminResponse::json(reply.status, reply.body);
  if (reply.content_type != "application/json") {
    response.headers.fields.clear();
    response.headers.add("Content-Type", reply.content_type);
  }
  return response;
}

// The handler as one job on the blocking pool; a lost job is answered as the service being
// unavailable.
template <class Job>
rt::Awaitable<AdminResponse> run_handler(Job job) {
  auto done = co_await admin_http::run_store_job(std::move(job));
  co_return to_response(done ? *done : blocking_job_failed_reply());
}

std::optional<AuthenticatedAdmin> admin_of(const AdminRequest& request) {
  return admin_http::authenticated_admin(request);
}

const AuthenticatedAdmin* admin_pointer(const std::optional<AuthenticatedAdmin>& admin) {
  return admin ? &*admin : nullptr;
}

using SharedContext = std::shared_ptr<const BackupContext>;

rt::Awaitable<AdminResponse> get_settings(SharedContext context, AdminRequest) {
  auto job = [context] { return handle_backup_settings(*context); };
  co_return co_await run_handler(std::move(job));
}

rt::Awaitable<AdminResponse> post_backup_run(SharedContext context, AdminRequest request) {
  const auto admin = admin_of(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto job = [context, admin] { return handle_backup_run(*context, admin_pointer(admin)); };
  co_return co_await run_handler(std::move(job));
}

rt::Awaitable<AdminResponse> post_restore_generation(SharedContext context, AdminRequest request) {
  const auto admin = admin_of(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto job = [context, admin, type = std::string(admin_http::content_type_of(request)),
              body = std::move(request.body)] {
    return handle_restore_generation(*context, admin_pointer(admin), type, body);
  };
  co_return co_await run_handler(std::move(job));
}

// Checked, read and staged on the request's task, which hands the file work to the blocking pool.
rt::Awaitable<AdminResponse> put_restore_file(SharedContext context, AdminRequest request) {
  auto admin = admin_of(request);
  if (!admin) co_return AdminResponse::empty(401);
  RequestUploadBody body(std::move(request.body_reader), std::move(request.body));
  RequestHeaders headers{std::move(request.headers.fields)};
  const AdminReply reply = co_await receive_restore_upload(context, std::move(admin), std::move(headers), body);
  co_return to_response(reply);
}

}  // namespace

admin_http::Router backup_restore_routes(BackupContext context) {
  auto shared = std::make_shared<const BackupContext>(std::move(context));
  admin_http::Router router;
  // Each handler is a coroutine of its own that takes the context by value: the lambdas only
  // forward, so nothing a suspended handler uses lives in a lambda object. (Every job is named
  // before it is awaited: g++ 12 destroys a capturing lambda written inside co_await twice.)
  router.route(kRouteBackupSettings, "GET",
               [shared](AdminRequest request) { return get_settings(shared, std::move(request)); });
  router.route(kRouteBackupRun, "POST",
               [shared](AdminRequest request) { return post_backup_run(shared, std::move(request)); });
  router.route(kRouteRestoreGeneration, "POST",
               [shared](AdminRequest request) { return post_restore_generation(shared, std::move(request)); });
  router.route(kRouteRestoreFile, "PUT",
               [shared](AdminRequest request) { return put_restore_file(shared, std::move(request)); });
  return router;
}

}  // namespace korvane::backup_restore
