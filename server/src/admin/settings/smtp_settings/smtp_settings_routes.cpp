#include "admin/settings/smtp_settings/smtp_settings_routes.hpp"

#include <atomic>
#include <optional>
#include <utility>
#include <variant>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/operations/request_documents/mail_documents.hpp"
#include "base/json/writer.hpp"
#include "settings/smtp/smtp_settings.hpp"
#include "settings/smtp/smtp_test_task.hpp"

namespace korvane::admin_smtp_settings {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;
using smtp_settings_store::SmtpAuthMode;
using smtp_settings_store::SmtpSettings;
using smtp_settings_store::SmtpTransportSecurity;

constexpr std::string_view kUpdateAction = "admin.smtp.update";
constexpr std::string_view kTestAction = "admin.smtp.test";

// The state behind the routes, with the one permit of the connection test.
struct SmtpRoutes {
  explicit SmtpRoutes(SmtpRouteState given) : state(std::move(given)) {}
  SmtpRouteState state;
  std::atomic<bool> test_running{false};
};

// The permit, held by the blocking run and given back when the run ends.
class TestPermit {
 public:
  explicit TestPermit(std::shared_ptr<SmtpRoutes> routes) : routes_(std::move(routes)) {}
  TestPermit(TestPermit&& other) noexcept : routes_(std::move(other.routes_)) {}
  TestPermit& operator=(TestPermit&&) = delete;
  ~TestPermit() { release(); }
  void release() {
    if (routes_) routes_->test_running.store(false);
    routes_.reset();
  }

 private:
  std::shared_ptr<SmtpRoutes> routes_;
};

AdminResponse unavailable() { return admin_http::error_response(503, "smtp_settings_unavailable"); }

// The API words, compared exactly.
std::optional<SmtpTransportSecurity> parse_security(std::string_view word) {
  if (word == "none") return SmtpTransportSecurity::None;
  if (word == "STARTTLS") return SmtpTransportSecurity::Starttls;
  if (word == "implicit TLS") return SmtpTransportSecurity::ImplicitTls;
  return std::nullopt;
}
std::optional<SmtpAuthMode> parse_auth(std::string_view word) {
  if (word == "none") return SmtpAuthMode::None;
  if (word == "username/password") return SmtpAuthMode::UsernamePassword;
  return std::nullopt;
}
std::string_view api_word(SmtpTransportSecurity security) {
  if (security == SmtpTransportSecurity::None) return "none";
  return security == SmtpTransportSecurity::Starttls ? "STARTTLS" : "implicit TLS";
}
std::string_view api_word(SmtpAuthMode mode) { return mode == SmtpAuthMode::None ? "none" : "username/password"; }

AdminResponse view_reply(const SmtpSettings& settings) {
  json::Writer writer;
  writer.begin_object();
  writer.key("host");
  writer.string(settings.host);
  writer.key("port");
  writer.unsigned_int(settings.port);
  writer.key("transportSecurity");
  writer.string(api_word(settings.transport_security));
  writer.key("authMode");
  writer.string(api_word(settings.auth_mode));
  writer.key("username");
  writer.string(settings.username);
  writer.key("passwordConfigured");
  writer.boolean(settings.password_configured);
  writer.key("senderAddress");
  writer.string(settings.sender_address);
  writer.end_object();
  auto body = writer.finish();
  if (!body) return unavailable();
  return AdminResponse::json(200, std::move(*body));
}

// The document key of the field a refusal is about, so that the console marks that field.
std::string_view refused_field(smtp_settings_store::SmtpSettingsValidationError error) {
  using E = smtp_settings_store::SmtpSettingsValidationError;
  switch (error) {
    case E::HostMissing:
    case E::HostInvalid: return "host";
    case E::PortInvalid: return "port";
    case E::UsernameMissing: return "username";
    case E::PasswordMissing: return "password";
    case E::SenderMissing:
    case E::SenderInvalid: break;
  }
  return "senderAddress";
}

AdminResponse validation_reply(smtp_settings_store::SmtpSettingsValidationError error) {
  json::Writer writer;
  writer.begin_object();
  writer.key("detail");
  writer.string(smtp_settings_store::validation_message(error));
  writer.key("error");
  writer.string("invalid_smtp_settings");
  writer.key("field");
  writer.string(refused_field(error));
  writer.end_object();
  return AdminResponse::json(400, writer.finish().value_or(std::string()));
}

struct MappedWords {
  SmtpTransportSecurity security;
  SmtpAuthMode auth;
};

std::optional<MappedWords> map_words(const admin::SmtpSettingsDocument& document) {
  const auto security = parse_security(document.transport_security);
  const auto auth = parse_auth(document.auth_mode);
  if (!security || !auth) return std::nullopt;
  return MappedWords{*security, *auth};
}

struct TakenDocument {
  admin::SmtpSettingsDocument document;
  MappedWords words;
};

// The administrator, the body and its two words; a refused word is audited under `action`.
rt::Awaitable<std::expected<TakenDocument, AdminResponse>> take_document(const SmtpRoutes& routes,
                                                                        const AdminRequest& request,
                                                                        std::string_view action) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return std::unexpected(AdminResponse::empty(401));
  auto body = admin_http::read_json_body<admin::SmtpSettingsDocument>(request);
  if (!body) co_return std::unexpected(std::move(body.error()));
  const auto words = map_words(*body);
  if (!words) {
    co_await admin_session_auth::record_admin_audit(routes.state.audit, *admin, action, "", AuditOutcome::Rejected);
    co_return std::unexpected(admin_http::error_response(400, "unsupported_smtp_method"));
  }
  co_return TakenDocument{std::move(*body), *words};
}

rt::Awaitable<AdminResponse> get_smtp_settings(std::shared_ptr<SmtpRoutes> routes, AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto job = [database = routes->state.database] { return smtp_settings_store::load_smtp_settings(database); };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return unavailable();
  co_return view_reply(**loaded);
}

rt::Awaitable<AdminResponse> put_smtp_settings(std::shared_ptr<SmtpRoutes> routes, AdminRequest request) {
  auto taken = co_await take_document(*routes, request, kUpdateAction);
  if (!taken) co_return std::move(taken.error());
  const auto admin = admin_http::authenticated_admin(request);
  const auto& audit = routes->state.audit;
  auto* body = &taken->document;
  const MappedWords* words = &taken->words;
  smtp_settings_store::SmtpSettingsUpdate update{
      .host = body->host,
      .port = body->port,
      .transport_security = words->security,
      .auth_mode = words->auth,
      .username = body->username,
      .new_password = std::nullopt,
      .sender_address = body->sender_address,
  };
  if (!body->password.empty()) update.new_password = std::move(body->password);
  auto job = [database = routes->state.database, update = std::move(update)] {
    return smtp_settings_store::save_smtp_settings(database, update);
  };
  auto saved = co_await admin_http::run_store_job(std::move(job));
  if (!saved) co_return unavailable();
  if (!*saved) {
    const auto* refused = std::get_if<smtp_settings_store::SmtpSettingsValidationError>(&saved->error());
    if (!refused) co_return unavailable();
    co_await admin_session_auth::record_admin_audit(audit, *admin, kUpdateAction, "", AuditOutcome::Rejected);
    co_return validation_reply(*refused);
  }
  co_await admin_session_auth::record_admin_audit(audit, *admin, kUpdateAction, "", AuditOutcome::Success);
  co_return view_reply(**saved);
}

rt::Awaitable<AdminResponse> test_smtp_settings(std::shared_ptr<SmtpRoutes> routes, AdminRequest request) {
  auto taken = co_await take_document(*routes, request, kTestAction);
  if (!taken) co_return std::move(taken.error());
  const auto admin = admin_http::authenticated_admin(request);
  const auto& audit = routes->state.audit;
  auto* body = &taken->document;
  const MappedWords* words = &taken->words;
  if (routes->test_running.exchange(true)) co_return admin_http::error_response(429, "smtp_test_busy");
  TestPermit permit(routes);
  smtp_settings_store::SmtpTestRequest test{body->host, body->port, words->security, words->auth, body->username};
  auto job = [permit = std::move(permit), database = routes->state.database, test = std::move(test),
              password = std::move(body->password), transport = routes->state.transport]() mutable {
    auto outcome = smtp_settings_store::run_smtp_test_task(database, test, password, *transport);
    permit.release();
    return outcome;
  };
  auto ran = co_await admin_http::run_store_job(std::move(job));
  if (!ran || !*ran) {
    co_await admin_session_auth::record_admin_audit(audit, *admin, kTestAction, "", AuditOutcome::Failure);
    co_return unavailable();
  }
  const auto outcome = **ran;
  co_await admin_session_auth::record_admin_audit(
      audit, *admin, kTestAction, "",
      outcome == smtp_settings_store::SmtpOutcome::Success ? AuditOutcome::Success : AuditOutcome::Failure);
  json::Writer writer;
  writer.begin_object();
  writer.key("result");
  writer.string(smtp_settings_store::smtp_outcome_word(outcome));
  writer.end_object();
  co_return AdminResponse::json(200, writer.finish().value_or(std::string()));
}

}  // namespace

admin_http::Router smtp_settings_routes(SmtpRouteState state) {
  auto routes = std::make_shared<SmtpRoutes>(std::move(state));
  admin_http::Router router;
  router.route(kSmtpSettingsPath, "GET",
               [routes](AdminRequest request) { return get_smtp_settings(routes, std::move(request)); });
  router.route(kSmtpSettingsPath, "PUT",
               [routes](AdminRequest request) { return put_smtp_settings(routes, std::move(request)); });
  router.route(kSmtpTestPath, "POST",
               [routes](AdminRequest request) { return test_smtp_settings(routes, std::move(request)); });
  return router;
}

}  // namespace korvane::admin_smtp_settings
