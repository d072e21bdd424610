#pragma once
// The two job runners of the login auth service. Internal: included by the service's own
// sources and its tests, never by callers (it brings in the blocking pool).

#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "storage/db/store_error.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/cancellation.hpp"

namespace korvane::login_auth::detail {

// The value type of a store closure's std::expected<T, db::StoreError>.
template <class F>
using StoreValue = typename std::invoke_result_t<F&>::value_type;

// A job that ran answers its result; one that did not complete (it threw, or the pool dropped it
// unrun at shutdown) answers none. Only the awaiting task's own cancellation passes through.
template <class F>
rt::Awaitable<std::optional<std::invoke_result_t<F&>>> run_job(F job) {
  using Result = std::invoke_result_t<F&>;
  std::optional<Result> answer;
  std::exception_ptr aborted;
  try {
    answer.emplace(co_await rt::run_blocking(std::move(job)));
  } catch (...) {
    if (rt::is_operation_aborted(std::current_exception())) aborted = std::current_exception();
  }
  if (aborted && co_await rt::cancellation_requested()) std::rethrow_exception(aborted);
  co_return answer;
}

// run_job holding a permit for the job's run.
template <class F>
rt::Awaitable<std::optional<std::invoke_result_t<F&>>> run_with_permit(F store, rt::SemaphorePermit permit) {
  using Result = std::invoke_result_t<F&>;
  auto job = [store = std::move(store), permit = std::move(permit)]() mutable -> Result {
    // The permit goes back before the answer (or the job's exception) reaches the caller, so a
    // caller that has its answer finds the permit free again.
    struct ReleaseOnExit {
      rt::SemaphorePermit& permit;
      ~ReleaseOnExit() { permit.release(); }
    } release_on_exit{permit};
    return store();
  };
  co_return co_await run_job(std::move(job));
}

// A plain job: fails at once while job_limit is closed, then waits for a permit of
// parallel_limit; the caller keeps its handler slot.
template <class F>
rt::Awaitable<AuthResult<StoreValue<F>>> run_store_job(const LoginAuthService& service, F store) {
  using Answer = AuthResult<StoreValue<F>>;
  if (service.job_limit()->is_closed()) co_return Answer(std::unexpected(LoginAuthError::Unavailable));
  auto limit = service.parallel_limit();
  auto permit = co_await limit->acquire();
  if (!permit) co_return Answer(std::unexpected(LoginAuthError::Unavailable));
  auto result = co_await run_with_permit(std::move(store), std::move(*permit));
  if (!result) co_return Answer(std::unexpected(LoginAuthError::Unavailable));
  if (!*result) co_return Answer(std::unexpected(LoginAuthError::Storage));
  if constexpr (std::is_void_v<StoreValue<F>>) {
    co_return Answer();
  } else {
    co_return Answer(std::move(**result));
  }
}

// The runner's own failure: no permit, or the job did not complete.
struct RunnerFailure {};

// A slot-releasing job: gives up the caller's handler slot, waits for a permit of job_limit and
// for the job, and takes a slot back. The store result comes back unconverted.
template <class F>
rt::Awaitable<std::expected<std::invoke_result_t<F&>, RunnerFailure>> run_store_job_releasing_slot(
    const LoginAuthService& service, HandlerSlotScope* scope, F store) {
  using Answer = std::expected<std::invoke_result_t<F&>, RunnerFailure>;
  auto limit = service.job_limit();
  auto released = [](std::shared_ptr<rt::Semaphore> limit, F store) -> rt::Awaitable<Answer> {
    auto permit = co_await limit->acquire();
    if (!permit) co_return Answer(std::unexpected(RunnerFailure{}));
    auto result = co_await run_with_permit(std::move(store), std::move(*permit));
    if (!result) co_return Answer(std::unexpected(RunnerFailure{}));
    co_return Answer(std::move(*result));
  };
  auto work = released(std::move(limit), std::move(store));
  co_return co_await handler_slot::release_handler_slot_while(scope, std::move(work));
}

// The usual mapping of a slot-releasing job's answer: the runner's failure is Unavailable, a
// store error Storage.
template <class T>
AuthResult<T> map_released(std::expected<std::expected<T, db::StoreError>, RunnerFailure> answer) {
  if (!answer) return std::unexpected(LoginAuthError::Unavailable);
  if (!*answer) return std::unexpected(LoginAuthError::Storage);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(**answer);
  }
}

}  // namespace korvane::login_auth::detail
