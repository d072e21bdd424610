#pragma once
// What the share writer is asked to do (ShareWriterCommand), the items of a spooled chunk, the
// share caps, the reply slots of the root and totals commands, and what the apply step reports
// per command (ApplyOutcome). Plain values.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "state/session_registry/session_id.hpp"
#include "shares/repository/share_name_filter.hpp"
#include "shares/repository/share_reads.hpp"

namespace korvane::share_writer {

using session_registry::SessionHandle;
using session_registry::SessionHandleHash;
using ContentRoot = std::array<std::uint8_t, 32>;

struct Mp3Media {
  std::uint32_t bitrate = 0;
  std::uint32_t frequency = 0;
  std::uint32_t duration = 0;
};
// Another media class, by its class number.
struct OtherMedia {
  std::uint32_t media_class = 0;
};
using MediaDescription = std::variant<Mp3Media, OtherMedia>;

struct AddShare {
  std::string name;
  std::int64_t size = 0;
  MediaDescription media;
  bool counted = true;
};
struct RemoveShare {
  std::string name;
};
struct RemoveAllShares {};
using SpoolItem = std::variant<AddShare, RemoveShare, RemoveAllShares>;

// One spooled chunk, shared by its AdmitShares and ApplyShares commands. The items never change
// after spooling; the admission sets the rejected flag of refused adds, the row writer reads it.
class SpoolChunk {
 public:
  explicit SpoolChunk(std::vector<SpoolItem> items)
      : items_(std::move(items)), rejected_(std::make_unique<std::atomic<bool>[]>(items_.size())) {}

  const std::vector<SpoolItem>& items() const { return items_; }
  bool rejected(std::size_t index) const { return rejected_[index].load(std::memory_order_acquire); }
  void reject(std::size_t index) const { rejected_[index].store(true, std::memory_order_release); }

 private:
  std::vector<SpoolItem> items_;
  std::unique_ptr<std::atomic<bool>[]> rejected_;
};

enum class RootStatus : std::uint8_t { Attached = 0, NotFound = 1, SizeMismatch = 2 };

struct RootEntry {
  std::string name;
  std::int64_t expected_size = 0;
  ContentRoot root{};
};

struct RootNone {
  friend bool operator==(const RootNone&, const RootNone&) = default;
};
struct RootPicked {
  ContentRoot root{};
  std::uint64_t size = 0;
  friend bool operator==(const RootPicked&, const RootPicked&) = default;
};
struct RootsRemoved {
  std::uint64_t count = 0;
  friend bool operator==(const RootsRemoved&, const RootsRemoved&) = default;
};
using RootReply = std::variant<RootNone, RootPicked, std::vector<RootStatus>, RootsRemoved>;

// A slot the sender creates and the writer fills once, when the command succeeds. The mutex is
// held only to store or read the answer.
template <class T>
class ReplySlot {
 public:
  void store(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::optional<T> value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};
using RootReplySlot = ReplySlot<RootReply>;
using TotalsReplySlot = ReplySlot<shares::ShareTotals>;

struct EndSession {
  SessionHandle session;
  std::string owner_key;
};
struct AdmitShares {
  SessionHandle session;
  std::string owner_key;
  std::shared_ptr<const SpoolChunk> chunk;
};
// Writes the rows of items [start, end) of the chunk.
struct ApplyShares {
  SessionHandle session;
  std::string owner_key;
  std::shared_ptr<const SpoolChunk> chunk;
  std::size_t start = 0;
  std::size_t end = 0;
};
struct ReadTotals {
  SessionHandle session;
  std::shared_ptr<TotalsReplySlot> reply;
};
struct AttachRoots {
  SessionHandle session;
  std::vector<RootEntry> entries;
  std::shared_ptr<RootReplySlot> reply;
};
struct PickRoot {
  SessionHandle session;
  std::uint64_t random = 0;
  std::shared_ptr<RootReplySlot> reply;
};
struct RemoveRoot {
  SessionHandle session;
  ContentRoot root{};
  std::shared_ptr<RootReplySlot> reply;
};
struct Shutdown {};
// The memory release asks the writer to give back its connection's page cache once it has nothing
// to do; never part of a batch. Asked again before that, it is done once and answers every ask.
struct ReleaseMemory {};
using ShareWriterCommand = std::variant<EndSession, AdmitShares, ApplyShares, ReadTotals, AttachRoots, PickRoot,
                                        RemoveRoot, Shutdown, ReleaseMemory>;

// The share caps of the settings, as the writer's snapshot for one batch.
struct ShareLimits {
  std::optional<std::uint64_t> per_user_cap;
  std::optional<std::uint64_t> server_total_cap;
};

using SessionFileCounts = std::unordered_map<SessionHandle, std::uint64_t, SessionHandleHash>;
using SessionFileDeltas = std::unordered_map<SessionHandle, std::int64_t, SessionHandleHash>;

// What the writer task keeps besides the connection: committed counts and the batch's pending
// deltas, per session and in total.
struct ApplyInputs {
  ShareLimits limits;
  const SessionFileCounts* committed_counts = nullptr;
  const SessionFileDeltas* pending_deltas = nullptr;
  std::uint64_t committed_total = 0;
  std::int64_t pending_total = 0;
  // Where inserted names are marked before the batch commits; none: not kept.
  shares::ShareNameFilter* name_filter = nullptr;
};

enum class ShareCap : std::uint8_t { PerUser, ServerTotal };

struct RejectedShare {
  ShareCap cap = ShareCap::PerUser;
  std::string name;
  friend bool operator==(const RejectedShare&, const RejectedShare&) = default;
};

// A session's new visible file count, or none when the session's count row was removed.
struct CountEntry {
  SessionHandle session;
  std::optional<std::uint64_t> visible;
  friend bool operator==(const CountEntry&, const CountEntry&) = default;
};

struct ApplyOutcome {
  std::optional<SessionHandle> session;
  std::vector<RejectedShare> rejected;
  std::vector<CountEntry> count_entries;
  std::optional<std::string> owner_key;
  std::int64_t files_delta = 0;
  std::int64_t visible_delta = 0;
};

}  // namespace korvane::share_writer
