#pragma once
// A value that linked servers replicate and more than one of them can change (a channel's topic,
// a mode letter, an operator, voice or ban entry, an account's existence, level or password, a
// user ban, a muzzle), held with the order of the change that set it, and the one rule by which
// every path that brings such a value (a live change, a link's initial exchange, a restart's
// restore) merges it with the one held. A removal is a value too: it keeps its order, so that an
// older value heard after it loses. Pure; the tables that hold these values are
// replicated_table.hpp.

#include <chrono>
#include <cstdint>
#include <optional>

#include "messages/links/ordered_change.hpp"

namespace korvane::replicated {

// The change's time on its originating server in milliseconds, then that server's saved name.
using protocol::ChangeOrder;

// Which of two changes of one key stands: the later in the network's order (a setting, a level,
// an entry), or the earlier (a registration of a name: the first made stands).
enum class Stands : std::uint8_t { Later, Earlier };

// Two changes of one thing made this close together count as made at once: the operators of the
// server whose change a later one of another server replaced are told that theirs did not stand.
// One window for every kind of value.
inline constexpr std::chrono::milliseconds kMadeAtOnce{30000};

// A value with the order of the change that set it. No value: the change removed it (the
// removal marker, which keeps its order as a value does).
template <class Value>
struct Versioned {
  std::optional<Value> value;
  ChangeOrder order;
  friend bool operator==(const Versioned&, const Versioned&) = default;
};

// The last change of a key made on this server, while it is what the key holds, with the time
// (this server's steady clock) it was made at.
struct OwnChange {
  ChangeOrder order;
  std::chrono::steady_clock::time_point made;
  friend bool operator==(const OwnChange&, const OwnChange&) = default;
};

// What a key holds.
template <class Value>
struct HeldValue {
  Versioned<Value> current;
  std::optional<OwnChange> own;
  friend bool operator==(const HeldValue&, const HeldValue&) = default;
};

// A change arriving for a key; `own`: made on this server.
template <class Value>
struct IncomingValue {
  Versioned<Value> change;
  bool own = false;
};

enum class MergeWeight : std::uint8_t {
  Fresh,   // nothing was held: the change is taken
  Same,    // the held change again (the same order): nothing moves
  Passes,  // it stands over the held one: it is taken
  Loses,   // the held one stands: nothing moves
};

template <class Value>
struct Merged {
  HeldValue<Value> held;  // what the key holds after the merge
  MergeWeight weight = MergeWeight::Fresh;
  bool changed = false;        // the change was taken (its order at least is new)
  bool value_changed = false;  // taken, and the value differs from the one held (nothing held: a removal)
  // The change made here, no longer ago than kMadeAtOnce, that a change from elsewhere
  // displaced: its operators are told it did not stand.
  std::optional<ChangeOrder> displaced_own;
};

// Whether the change of order `incoming` stands over the held one of order `held`.
[[nodiscard]] inline bool stands_over(const ChangeOrder& incoming, const ChangeOrder& held, Stands stands) {
  return stands == Stands::Later ? held < incoming : incoming < held;
}

// The one merge: (held value and order, incoming value and order) at `now` -> what the key holds,
// whether it changed, and the change made here it displaced. Equal orders are one change: the
// held value stays. A change from elsewhere displaces the own change only when it is another
// change (another order) and within kMadeAtOnce of the own change's making.
template <class Value>
[[nodiscard]] Merged<Value> merge_value(const std::optional<HeldValue<Value>>& held, IncomingValue<Value> incoming,
                                        Stands stands, std::chrono::steady_clock::time_point now) {
  Merged<Value> merged;
  if (held) {
    merged.held = *held;
    if (held->current.order == incoming.change.order) {
      merged.weight = MergeWeight::Same;
      return merged;
    }
    if (!stands_over(incoming.change.order, held->current.order, stands)) {
      merged.weight = MergeWeight::Loses;
      return merged;
    }
    merged.weight = MergeWeight::Passes;
    if (!incoming.own && held->own && held->own->order != incoming.change.order &&
        now - held->own->made <= kMadeAtOnce) {
      merged.displaced_own = held->own->order;
    }
  }
  merged.changed = true;
  merged.value_changed = !held ? incoming.change.value.has_value() : !(held->current.value == incoming.change.value);
  std::optional<OwnChange> own;
  if (incoming.own) own = OwnChange{incoming.change.order, now};
  merged.held = HeldValue<Value>{std::move(incoming.change), std::move(own)};
  return merged;
}

}  // namespace korvane::replicated
