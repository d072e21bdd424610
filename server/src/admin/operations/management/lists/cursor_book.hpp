#pragma once
// The continuation cursors of the management lists: an in-memory book of the cursors handed out
// with each page that has a successor, keyed by a random 128-bit id and signed with a key drawn
// when the book is made (HMAC-SHA256, compared in constant time), so a cursor is good only in
// the process that issued it. A cursor lives 900 seconds or until 4096 newer ones were issued;
// the last 4096 ids that aged out are remembered so that their use reads as expired rather than
// invalid. Any thread; the book's mutex is held only for the short check or issue steps.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "admin/operations/management/lists/list_query.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::admin_management {

using CursorId = std::array<std::uint8_t, 16>;

// What the book keeps for one issued cursor: the state of the data the page was read from, where
// the next page starts, and the query it was issued for.
struct CursorEntry {
  std::string context;
  std::string position;
  std::optional<std::string> filter;
  std::optional<ListSort> sort;
  ListRoute route = ListRoute::Online;
  std::uint16_t limit = 200;
  friend bool operator==(const CursorEntry&, const CursorEntry&) = default;
};

inline constexpr std::size_t kCursorBookCapacity = 4096;
inline constexpr std::chrono::seconds kCursorLifetime{900};

// Why a presented cursor is not used.
enum class CursorRefusal : std::uint8_t { Invalid, Expired, Unavailable };

class CursorBook {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // A fresh random key; `clock` (for tests) defaults to the monotonic clock.
  explicit CursorBook(Clock clock = {});
  // A given key and id source, for tests.
  CursorBook(std::array<std::uint8_t, 16> key, Clock clock);

  // The signed token of a new cursor for the entry; none when the book cannot be used (its lock
  // poisoned or no random id could be drawn).
  [[nodiscard]] std::optional<std::string> issue(const CursorEntry& entry);
  // The entry of a token: Invalid for a token this book did not sign or does not know, Expired
  // for one that aged out or was crowded out; the cursor stays valid.
  [[nodiscard]] std::expected<CursorEntry, CursorRefusal> find(std::string_view token);

  // The 64 lower-case hexadecimal digits of the payload's signature.
  std::string signature(std::string_view payload) const;

  // Leaves the mutex poisoned, as a failure under it would.
  void poison_for_test();

 private:
  struct CursorIdHash {
    std::size_t operator()(const CursorId& id) const noexcept;
  };
  struct Active {
    CursorEntry entry;
    std::chrono::steady_clock::time_point created;
  };
  struct State {
    std::unordered_map<CursorId, Active, CursorIdHash> active;
    std::deque<CursorId> issue_order;
    std::unordered_set<CursorId, CursorIdHash> expired;
    std::deque<CursorId> expired_order;
  };
  static void prune(State& state, std::chrono::steady_clock::time_point now);
  static void remember_expired(State& state, const CursorId& id);

  std::array<std::uint8_t, 16> key_{};
  Clock clock_;
  rt::Mutex<State> state_;
};

}  // namespace korvane::admin_management
