#pragma once
// The admission of share workers: at most kShareWorkersPerRequester workers run at once for one
// requester and at most a global number in all; the others wait in line for a permit. A worker
// that waits longer than the permit wait gives up (backpressure): its request is answered with
// its end frame alone. Any thread; the table's mutex is never held across a wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "rt/awaitable.hpp"
#include "rt/sync/semaphore.hpp"

namespace korvane::shares {

inline constexpr std::uint64_t kShareWorkersPerRequester = 2;
inline constexpr std::uint64_t kShareWorkersInAll = 256;
inline constexpr std::chrono::seconds kShareWorkerPermitWait{10};

// How many reads of the share database the workers run on the blocking pool at once: one per
// processor the process may use (at least 2). A burst of searches waits here, off the pool, instead of running more
// reads than the machine has processors and more reader connections than the idle pool keeps.
std::uint64_t default_share_read_places();

class ShareWorkerPermits;

// Held while a worker runs; gives its places back when dropped.
class ShareWorkerPermit {
 public:
  ShareWorkerPermit() = default;
  ShareWorkerPermit(const ShareWorkerPermit&) = delete;
  ShareWorkerPermit& operator=(const ShareWorkerPermit&) = delete;
  ShareWorkerPermit(ShareWorkerPermit&&) noexcept = default;
  ShareWorkerPermit& operator=(ShareWorkerPermit&&) noexcept = default;
  ~ShareWorkerPermit() = default;

 private:
  friend class ShareWorkerPermits;
  // Leaves the requester's entry; destroyed after both places were given back.
  struct Release {
    std::shared_ptr<ShareWorkerPermits> owner;
    std::string requester;
    Release(std::shared_ptr<ShareWorkerPermits> o, std::string r) : owner(std::move(o)), requester(std::move(r)) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release();
  };
  std::unique_ptr<Release> release_;
  rt::SemaphorePermit own_;
  rt::SemaphorePermit all_;
};

class ShareWorkerPermits : public std::enable_shared_from_this<ShareWorkerPermits> {
 public:
  explicit ShareWorkerPermits(std::uint64_t per_requester = kShareWorkersPerRequester,
                              std::uint64_t in_all = kShareWorkersInAll,
                              std::chrono::steady_clock::duration wait = kShareWorkerPermitWait,
                              std::uint64_t reads = default_share_read_places());
  ShareWorkerPermits(const ShareWorkerPermits&) = delete;
  ShareWorkerPermits& operator=(const ShareWorkerPermits&) = delete;

  // Made only as a shared object (std::make_shared): permits keep it alive.
  // Waits in line for the requester's place and then a place in all, at most the permit wait in
  // total; none when the wait ran out. `requester` names the requester (its session, or its
  // name for a remote one).
  rt::Awaitable<std::optional<ShareWorkerPermit>> acquire(std::string requester);

  // Requesters that hold or wait for a place (their entries leave with their last worker).
  std::size_t requester_count() const;

  // The places of the workers' reads: a worker holds one while a read of its runs.
  const std::shared_ptr<rt::Semaphore>& read_places() const { return reads_; }

 private:
  struct Entry {
    std::shared_ptr<rt::Semaphore> places;
    std::size_t users = 0;
  };
  friend struct ShareWorkerPermit::Release;
  void leave(const std::string& requester);

  const std::uint64_t per_requester_;
  const std::chrono::steady_clock::duration wait_;
  std::shared_ptr<rt::Semaphore> all_;
  std::shared_ptr<rt::Semaphore> reads_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> requesters_;
};

}  // namespace korvane::shares
