#include "commands/handler_slot/keyed_turns.hpp"

#include <utility>

#include "rt/fatal.hpp"

namespace korvane::handler_slot {

struct KeyTurn::Line {
  rt::Semaphore turn{1};
  std::size_t users = 0;  // changes of the key waiting or holding; guarded by the table's mutex
};

KeyTurn::KeyTurn(KeyedTurns* table, std::string key, std::shared_ptr<Line> line, rt::SemaphorePermit permit,
                 HandlerSlotScope* scope, bool gave_slot)
    : table_(table),
      key_(std::move(key)),
      line_(std::move(line)),
      permit_(std::move(permit)),
      scope_(scope),
      gave_slot_(gave_slot) {}

KeyTurn::KeyTurn(KeyTurn&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      key_(std::move(other.key_)),
      line_(std::move(other.line_)),
      permit_(std::move(other.permit_)),
      scope_(std::exchange(other.scope_, nullptr)),
      gave_slot_(std::exchange(other.gave_slot_, false)) {
  other.permit_.reset();
}

KeyTurn& KeyTurn::operator=(KeyTurn&& other) noexcept {
  if (this == &other) return *this;
  release();
  table_ = std::exchange(other.table_, nullptr);
  key_ = std::move(other.key_);
  line_ = std::move(other.line_);
  permit_ = std::move(other.permit_);
  other.permit_.reset();
  scope_ = std::exchange(other.scope_, nullptr);
  gave_slot_ = std::exchange(other.gave_slot_, false);
  return *this;
}

KeyTurn::~KeyTurn() { release(); }

void KeyTurn::release() {
  if (!table_) return;
  permit_.reset();  // the next change of the key goes on
  line_.reset();
  table_->leave_line(key_);
  table_ = nullptr;
}

rt::Awaitable<void> KeyTurn::leave() {
  release();
  if (!std::exchange(gave_slot_, false) || scope_ == nullptr) co_return;
  scope_->restore(co_await scope_->pool().acquire());
}

std::shared_ptr<KeyTurn::Line> KeyedTurns::enter_line(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto& line = lines_[key];
  if (!line) line = std::make_shared<KeyTurn::Line>();
  ++line->users;
  return line;
}

void KeyedTurns::leave_line(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = lines_.find(key);
  if (found == lines_.end()) return;
  if (--found->second->users == 0) lines_.erase(found);
}

namespace {

// A wait for a turn that ends without one (its task dropped) leaves the key's line.
struct LineUse {
  KeyedTurns* table;
  const std::string& key;
  void (KeyedTurns::*leave)(const std::string&);
  bool kept = false;
  ~LineUse() {
    if (!kept) (table->*leave)(key);
  }
};

}  // namespace

rt::Awaitable<KeyTurn> KeyedTurns::in_turn(std::string key, HandlerSlotScope* scope) {
  std::shared_ptr<KeyTurn::Line> line = enter_line(key);
  LineUse use{this, key, &KeyedTurns::leave_line};
  // Given back before the wait: whoever holds the turn may need a slot to end its change.
  const bool gave_slot = scope != nullptr && scope->give_up();
  auto granted = co_await line->turn.acquire(1);
  if (!granted) rt::fatal("a key's turn is never closed");
  use.kept = true;
  co_return KeyTurn(this, std::move(key), std::move(line), std::move(*granted), scope, gave_slot);
}

std::optional<KeyTurn> KeyedTurns::try_turn(std::string key) {
  std::shared_ptr<KeyTurn::Line> line = enter_line(key);
  auto granted = line->turn.try_acquire(1);
  if (!granted) {
    line.reset();
    leave_line(key);
    return std::nullopt;
  }
  return KeyTurn(this, std::move(key), std::move(line), std::move(*granted), nullptr, false);
}

std::size_t KeyedTurns::keys_in_line() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

}  // namespace korvane::handler_slot
