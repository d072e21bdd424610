#include "shares/query/share_worker_permits.hpp"

#include "rt/runtime/processors.hpp"
#include <algorithm>
#include <utility>
#include <variant>

#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::shares {
namespace {

// One semaphore's permit, unless the deadline passes first.
rt::Awaitable<std::optional<rt::SemaphorePermit>> share_permit_before(std::shared_ptr<rt::Semaphore> places,
                                                                      rt::Clock::time_point deadline) {
  auto won = co_await rt::select_biased(places->acquire_branch(), rt::sleep_until_branch(deadline));
  auto* taken = std::get_if<0>(&won);
  if (taken == nullptr || !*taken) co_return std::nullopt;
  co_return std::move(**taken);
}

}  // namespace

ShareWorkerPermit::Release::~Release() {
  if (owner) owner->leave(requester);
}

std::uint64_t default_share_read_places() {
  return std::max<std::uint64_t>(2, rt::usable_processors());
}

ShareWorkerPermits::ShareWorkerPermits(std::uint64_t per_requester, std::uint64_t in_all,
                                       std::chrono::steady_clock::duration wait, std::uint64_t reads)
    : per_requester_(per_requester),
      wait_(wait),
      all_(std::make_shared<rt::Semaphore>(in_all)),
      reads_(std::make_shared<rt::Semaphore>(std::max<std::uint64_t>(reads, 1))) {}

rt::Awaitable<std::optional<ShareWorkerPermit>> ShareWorkerPermits::acquire(std::string requester) {
  std::shared_ptr<rt::Semaphore> places;
  {
    std::lock_guard lock{mutex_};
    auto& entry = requesters_[requester];
    if (!entry.places) entry.places = std::make_shared<rt::Semaphore>(per_requester_);
    ++entry.users;
    places = entry.places;
  }
  ShareWorkerPermit permit;
  permit.release_ = std::make_unique<ShareWorkerPermit::Release>(shared_from_this(), std::move(requester));
  const auto deadline = rt::Clock::now() + wait_;
  auto own = co_await share_permit_before(std::move(places), deadline);
  if (!own) co_return std::nullopt;
  permit.own_ = std::move(*own);
  auto all = co_await share_permit_before(all_, deadline);
  if (!all) co_return std::nullopt;
  permit.all_ = std::move(*all);
  co_return std::optional<ShareWorkerPermit>(std::move(permit));
}

std::size_t ShareWorkerPermits::requester_count() const {
  std::lock_guard lock{mutex_};
  return requesters_.size();
}

void ShareWorkerPermits::leave(const std::string& requester) {
  std::lock_guard lock{mutex_};
  auto found = requesters_.find(requester);
  if (found == requesters_.end()) return;
  if (--found->second.users == 0) requesters_.erase(found);
}

}  // namespace korvane::shares
