#pragma once
// The replicated values of one kind by key (replicated_value.hpp): `ReplicatedCells` is the map
// itself, for an owner that guards it already (a channel's record under the registry's lock);
// `ReplicatedTable` is the same behind a lock of its own, for a service any thread may call.
// Keys are folded by the kind's rule as they come in. Every change goes through the one merge;
// `assign` is for a caller that puts a key back as it was, or claims it outright.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/replicated/replicated_value.hpp"
#include "name_key.hpp"

namespace korvane::replicated {

// How a table keeps its keys.
struct TableRule {
  Stands stands = Stands::Later;
  // A key untouched this long is forgotten (an order forgotten is no order); none: kept.
  std::optional<std::chrono::seconds> kept;
  // The most keys kept; a new key past it forgets the one touched longest ago.
  std::size_t capacity = std::numeric_limits<std::size_t>::max();
  // The key as the table compares it: a user's or account's name folded by default.
  std::string (*fold)(std::string_view) = &encoding::lowercase_chars;
};

template <class Value>
class ReplicatedCells {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReplicatedCells(TableRule rule = {}) : rule_(rule) {}

  [[nodiscard]] const TableRule& rule() const { return rule_; }
  [[nodiscard]] std::string key_of(std::string_view key) const { return rule_.fold(key); }

  // What the key holds; none when nothing is.
  [[nodiscard]] std::optional<HeldValue<Value>> held(std::string_view key) const {
    const auto found = entries_.find(key_of(key));
    if (found == entries_.end()) return std::nullopt;
    return found->second.held;
  }

  // What the merge of `incoming` with what the key holds would do, nothing taken: for a caller
  // that weighs a change in its key's turn and takes it once it is stored.
  Merged<Value> weigh(std::string_view key, IncomingValue<Value> incoming, Clock::time_point now) {
    forget_old(now);
    return merge_value(held(key), std::move(incoming), rule_.stands, now);
  }

  // The merge of `incoming` with what the key holds; a change taken is the key's from now.
  Merged<Value> merge(std::string_view key, IncomingValue<Value> incoming, Clock::time_point now) {
    Merged<Value> merged = weigh(key, std::move(incoming), now);
    if (merged.changed) put(key_of(key), merged.held, now);
    return merged;
  }

  // The key holds `value` from now, whatever it held.
  void assign(std::string_view key, HeldValue<Value> value, Clock::time_point now) {
    forget_old(now);
    put(key_of(key), std::move(value), now);
  }

  void erase(std::string_view key) { entries_.erase(key_of(key)); }

  // The key's own change is no longer this server's to tell (it was told, or undone).
  void forget_own(std::string_view key) {
    const auto found = entries_.find(key_of(key));
    if (found != entries_.end()) found->second.held.own.reset();
  }

  // Forgets the keys untouched longer than the rule keeps them.
  void forget_old(Clock::time_point now) {
    if (!rule_.kept) return;
    std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.touched > *rule_.kept; });
  }

  [[nodiscard]] std::size_t size() const { return entries_.size(); }

  // Every key (folded) with what it holds, in key order: for a link's initial exchange or the store.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& [key, entry] : entries_) visit(std::string_view(key), entry.held);
  }

 private:
  struct Entry {
    HeldValue<Value> held;
    Clock::time_point touched;
  };

  void put(std::string folded, HeldValue<Value> value, Clock::time_point now) {
    if (!entries_.contains(folded) && !entries_.empty() && entries_.size() >= rule_.capacity) {
      entries_.erase(std::ranges::min_element(entries_, {}, [](const auto& entry) { return entry.second.touched; }));
    }
    entries_.insert_or_assign(std::move(folded), Entry{std::move(value), now});
  }

  TableRule rule_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The cells behind a lock of their own; every call may come from any thread.
template <class Value>
class ReplicatedTable {
 public:
  explicit ReplicatedTable(TableRule rule = {}) : cells_(rule) {}

  // Runs work(cells) under the table's lock, which is never held across a wait.
  template <class Work>
  auto with(Work&& work) -> decltype(work(std::declval<ReplicatedCells<Value>&>())) {
    std::lock_guard lock(mutex_);
    return work(cells_);
  }

 private:
  std::mutex mutex_;  // guards cells_
  ReplicatedCells<Value> cells_;
};

}  // namespace korvane::replicated
