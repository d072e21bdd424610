#include "app/runtime/periodic_tasks/housekeeping_task.hpp"

#include <utility>

#include "app/runtime/periodic_tasks/statistics_push.hpp"
#include "commands/operator_notices/notice_operation_log.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

// The committed shares' totals, as the statistics push to the users reads them, so that the
// linked servers are told the files and bytes the users here are.
rt::Awaitable<std::optional<korvane::operator_notices::ShareTotals>> committed_share_totals(
    std::shared_ptr<shares::ShareRuntime> runtime) {
  auto reading = read_share_runtime_totals(std::move(runtime));
  const std::optional<LocalShareTotals> read = co_await std::move(reading);
  if (!read) co_return std::nullopt;
  co_return korvane::operator_notices::ShareTotals{read->files, read->bytes};
}

}  // namespace

korvane::operator_notices::NoticeDeliveryContext periodic_notice_context(const SessionRuntimeContext& context) {
  return korvane::operator_notices::NoticeDeliveryContext{
      .operation_log = context.operation_store
                           ? korvane::operator_notices::notice_operation_log(context.operation_store->log())
                           : nullptr,
      .registry = context.session_registry,
      .console_nick = context.cells.console_username,
      .server_name = saved_server_name(context),
      .max_payload = static_cast<std::size_t>(context.frame_limit),
      .locale = context.protocol_locale,
      .diagnostics = {}};
}

korvane::operator_notices::HousekeepingContext housekeeping_context(const SessionRuntimeContext& context,
                                                                    const SessionAdmission& admission) {
  korvane::operator_notices::HousekeepingContext housekeeping;
  housekeeping.notices = periodic_notice_context(context);
  housekeeping.accounts = context.login_auth;
  housekeeping.session_limit = [count = admission.count] { return count ? count->maximum : std::uint64_t{0}; };
  housekeeping.hub_mode = [settings = context.server_link_settings] { return settings && settings->hub_mode; };
  housekeeping.links = context.link_statistics;  // none while no links run
  if (auto share_runtime = context.share_runtime) {
    housekeeping.share_totals = [share_runtime] { return committed_share_totals(share_runtime); };
  }
  return housekeeping;
}

rt::Awaitable<void> run_housekeeping_task(SessionRuntimeContext context, SessionAdmission admission) {
  if (!context.login_auth) co_return;
  co_await korvane::operator_notices::run_housekeeping(housekeeping_context(context, admission));
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
