#include "app/runtime/startup_steps/registered_login_readiness.hpp"

#include <string_view>
#include <utility>

#include "storage/db/schema/schema_version.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

constexpr std::string_view kUserStateProbe = "SELECT user_id, generic_wallop_preference FROM user_state LIMIT 0";

std::unexpected<ReadinessFailure> failed(ReadinessStage stage, std::string error) {
  return std::unexpected(ReadinessFailure{stage, std::move(error)});
}

}  // namespace

std::expected<std::shared_ptr<runtime_bootstrap::startup_steps::RegisteredLoginRuntime>, ReadinessFailure>
check_registered_login_readiness(RegisteredLoginCandidate candidate, protocol_text::ProtocolLocale locale,
                                 const session_registry::SessionRegistry& registry) {
  if (auto version = db::schema::check_schema_version(candidate.database); !version) {
    return failed(ReadinessStage::SchemaVersion, version.error().message());
  }
  {
    auto connection = candidate.database.reader();
    if (!connection) return failed(ReadinessStage::UserStateColumns, connection.error().message());
    auto probe = db::prepare_single_statement(connection->connection(), kUserStateProbe);
    if (!probe) return failed(ReadinessStage::UserStateColumns, probe.error().to_string());
  }
  for (const auto key : {protocol_text::Key::UNREGISTERED_AUTH_REJECTION, protocol_text::Key::UNREGISTERED_LOGIN_WALLOP}) {
    if (protocol_text::lookup_protocol_text(key, locale).empty()) {
      return failed(ReadinessStage::ProtocolTexts, "protocol text unavailable");
    }
  }
  const auto& stream = candidate.operation_log;
  if (!stream || !stream->lock_usable()) return failed(ReadinessStage::OperationLogLock, "operation log lock poisoned");
  const std::uint8_t state = stream->state();
  if (!stream->second_check() || state == 0) return failed(ReadinessStage::OperationLogState, "operation log unavailable");
  if (state == 1) return failed(ReadinessStage::OperationLogStateOne, "operation log unavailable");
  if (state == 2) return failed(ReadinessStage::OperationLogStateTwo, "operation log unavailable");
  if (state != 255) return failed(ReadinessStage::OperationLogState, "operation log unavailable");
  if (auto recipients = registry.collect_wallop_recipients(); !recipients) {
    return failed(ReadinessStage::WallopRecipients, std::string(session_registry::to_string(recipients.error())));
  }
  return std::make_shared<runtime_bootstrap::startup_steps::RegisteredLoginRuntime>(
      std::move(candidate.database), std::move(candidate.operation_log), candidate.max_payload);
}

}  // namespace korvane::runtime_bootstrap::startup_steps
