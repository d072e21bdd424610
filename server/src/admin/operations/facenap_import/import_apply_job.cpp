#include "admin/operations/facenap_import/import_apply_job.hpp"

#include <boost/asio/this_coro.hpp>

#include <optional>
#include <utility>
#include <variant>

#include "admin/listener/http/request_body.hpp"
#include "admin/operations/backup_restore/backup_context.hpp"
#include "admin/operations/facenap_import/import_routes.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::admin_facenap_import {
namespace {

namespace job_state = backup_restore::import_state;
using backup_restore::JsonText;

// The worker: the files of the review copied out, then the import's writers, which move the job
// on (hashing with its counts, then writing) as they go.
ReviewedImportOutcome run_reviewed_import(const ImportRouteState& state, const ImportReview& review,
                                          const std::string& actor, rt::BlockingPool* pool) {
  ReviewedImportRequest request;
  request.files = state.import_state->file_selection();
  request.choice.targets.insert(review.targets.begin(), review.targets.end());
  if (review.channels) request.choice.channels.emplace(review.channels->begin(), review.channels->end());
  request.fingerprint = review.fingerprint;
  request.actor = actor;
  if (!state.apply) return ImportErrorObject{std::string(backup_restore::kJobFailedError)};
  ImportJobShared& job = state.import_state->job();
  ImportJobReport report;
  report.hashing = [&job](std::uint64_t done, std::uint64_t total) { job.set_state(job_state::Hashing{done, total}); };
  report.writing = [&job] { job.set_state(job_state::Writing{}); };
  report.pool = pool;
  report.stopping = state.stopping;
  ReviewedImportOutcome outcome = state.apply->run_reviewed_import(request, report);
  // Said here, on the worker's thread: the shutdown that stopped the work may end the job's task
  // before it resumes.
  if (std::holds_alternative<ReviewStopped>(outcome)) {
    backup_restore::write_diagnostic_line("KORVANE_FACENAP_IMPORT_STOPPED reason=shutdown applied=false");
  }
  return outcome;
}

bool takes_links(const ImportReview& review) {
  for (const auto target : review.targets) {
    if (target == admin::ImportTarget::Links) return true;
  }
  return false;
}

// Asks for the restart a staged import needs; the job stays restarting when the process is on
// its way to it.
ImportJobState request_restart(const ImportRouteState& state) {
  state.import_state->job().set_state(job_state::Restarting{});
  std::expected<void, std::string> requested =
      state.restart ? state.restart() : std::expected<void, std::string>(std::unexpected("no restart hook"));
  if (requested) return job_state::Restarting{};
  backup_restore::write_diagnostic_line("KORVANE_FACENAP_IMPORT_RESTART_DEGRADED error=" + requested.error());
  return job_state::Failed{JsonText{std::string(backup_restore::kRestartFailedError)}};
}

}  // namespace

rt::Awaitable<void> run_import_job(std::shared_ptr<const ImportRouteState> state, ImportReview review,
                                   std::string actor) {
  rt::BlockingPool* pool = &rt::blocking_pool(co_await boost::asio::this_coro::executor);
  auto worker = [state, review, actor, pool] { return run_reviewed_import(*state, review, actor, pool); };
  auto outcome = co_await admin_http::run_store_job(std::move(worker));

  ImportJobState final_state = job_state::Failed{JsonText{std::string(backup_restore::kJobFailedError)}};
  if (outcome) {
    if (auto* applied = std::get_if<ReviewApplied>(&*outcome)) {
      std::optional<bool> links_applied;
      if (takes_links(review)) {
        links_applied = false;
        if (state->links) {
          auto offer = state->links;
          links_applied = co_await offer();
        }
      }
      final_state = job_state::Done{std::move(applied->backup_file), JsonText{std::move(applied->details)},
                                    links_applied};
    } else if (std::holds_alternative<ReviewStaged>(*outcome)) {
      final_state = request_restart(*state);
    } else if (std::holds_alternative<ReviewChanged>(*outcome)) {
      final_state = job_state::Changed{};
    } else if (std::holds_alternative<ReviewStopped>(*outcome)) {
      final_state = job_state::Failed{JsonText{std::string(backup_restore::kJobStoppedError)}};
    } else if (auto* failed = std::get_if<ImportErrorObject>(&*outcome)) {
      final_state = job_state::Failed{JsonText{std::move(failed->json)}};
    }
  }
  state->import_state->finish_job(std::move(final_state));
}

}  // namespace korvane::admin_facenap_import
