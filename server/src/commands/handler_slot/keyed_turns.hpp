#pragma once
// Turns by key: changes of one key (an account's name, a ban target) take their turn one after
// another, first come, first served; changes of different keys never wait on each other.
//
// Whoever holds a turn never waits for a command slot: a command in a slot gives it back before
// it waits for its turn and takes it again only once it left the turn (leave()), and a store job
// inside the turn then runs without one. Inside its turn a change awaits only store jobs on the
// blocking pool, which no blocking job's wait for a turn can hold up; the link sends and the
// replies come after the turn. So the holder never needs what a waiter holds, however many
// changes of one key come at once and however few slots there are.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/handler_slot/handler_slot.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/semaphore.hpp"

namespace korvane::handler_slot {

class KeyedTurns;

// One key's turn while it is held. Leaving it (leave(), or dropping it) lets the next change of
// the key in; leave() also takes the command's slot again, in line behind earlier waiters.
class KeyTurn {
 public:
  KeyTurn(KeyTurn&& other) noexcept;
  KeyTurn& operator=(KeyTurn&& other) noexcept;
  KeyTurn(const KeyTurn&) = delete;
  KeyTurn& operator=(const KeyTurn&) = delete;
  ~KeyTurn();

  // Leaves the turn, then takes the slot it gave back (nothing to take outside a slot).
  rt::Awaitable<void> leave();

 private:
  friend class KeyedTurns;
  struct Line;
  KeyTurn(KeyedTurns* table, std::string key, std::shared_ptr<Line> line, rt::SemaphorePermit permit,
          HandlerSlotScope* scope, bool gave_slot);
  void release();

  KeyedTurns* table_ = nullptr;
  std::string key_;
  std::shared_ptr<Line> line_;
  std::optional<rt::SemaphorePermit> permit_;
  HandlerSlotScope* scope_ = nullptr;
  bool gave_slot_ = false;
};

// Outlives every turn it gave.
class KeyedTurns {
 public:
  KeyedTurns() = default;
  KeyedTurns(const KeyedTurns&) = delete;
  KeyedTurns& operator=(const KeyedTurns&) = delete;

  // Waits in line for the key's turn, the command's slot given back first (`scope` may be null:
  // outside a slot nothing is given back).
  rt::Awaitable<KeyTurn> in_turn(std::string key, HandlerSlotScope* scope);
  // The key's turn when nobody holds it or waits for it.
  std::optional<KeyTurn> try_turn(std::string key);
  // How many keys have a turn held or waited for.
  std::size_t keys_in_line() const;

 private:
  friend class KeyTurn;
  // The key's line, counted as used by one more change (waiting or holding).
  std::shared_ptr<KeyTurn::Line> enter_line(const std::string& key);
  // One change of the key is done with its line; the line goes when nobody else uses it.
  void leave_line(const std::string& key);

  mutable std::mutex mutex_;  // guards lines_ and their use counts
  std::map<std::string, std::shared_ptr<KeyTurn::Line>> lines_;
};

}  // namespace korvane::handler_slot
