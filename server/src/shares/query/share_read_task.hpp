#pragma once
// One read of the share database for a worker, run on the blocking pool with its own pooled
// reader: its value, or none after one diagnostic line. Included by the workers' sources only
// (it brings in the blocking pool's Asio side).

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "rt/runtime/blocking.hpp"
#include "rt/sync/semaphore.hpp"
#include "shares/query/share_query_worker.hpp"

namespace korvane::shares {

// `job` answers std::expected<T, ShareError>. A reader error writes "<reader_line> error=" and the
// error's text; a failed task "<task_line> error=" and the failure.
template <class T, class Job>
rt::Awaitable<std::optional<T>> run_share_read(ShareWorkerState& state, Job job, std::string_view reader_line,
                                               std::string_view task_line) {
  try {
    // The read places are never closed; a wait that ends without one still reads.
    std::optional<rt::SemaphorePermit> place;
    if (state.read_places) {
      auto taken = co_await state.read_places->acquire();
      if (taken) place.emplace(std::move(*taken));
    }
    auto value = co_await rt::run_blocking(std::move(job));
    place.reset();
    if (value) co_return std::optional<T>(std::move(*value));
    state.line(fmt::format("{} error={}", reader_line, value.error().display()));
  } catch (const std::exception& failure) {
    state.line(fmt::format("{} error={}", task_line, failure.what()));
  }
  co_return std::nullopt;
}

}  // namespace korvane::shares
