#pragma once
// The one order in which every linked server applies changes of shared state that more than one
// server can make (a channel's topic, modes, limit, level, operators, voices, bans): by the
// originating server's change time in milliseconds, then its server name, the greater winning.
// A change carries its order to the servers of this build in an ordered change (8140); every
// other peer is sent the change as it always was, and applies it as it hears it. Pure.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/replicated/replicated_value.hpp"
#include "messages/links/ordered_change.hpp"

namespace korvane::link_extension {

using protocol::ChangeOrder;

// Two changes of one thing made on two servers no further apart than this (by the times their
// orders carry) count as made at once: the operators of the server whose change a later one of
// another server replaced over a live link are told that theirs did not stand. Every ordered
// kind (account levels and passwords, user bans, muzzles) uses this one window. It covers a
// change crossing linked servers however loaded; a change made further apart was made after the
// other was heard, and replaces it without a notice. A link's initial exchange, which brings
// the changes made on two sides of a split however long it lasted, does not use the window: a
// change it replaces tells the operators when it was made on this server.
using replicated::kMadeAtOnce;

// The wall clock in milliseconds since the epoch (the time a change made here carries).
std::int64_t change_clock_millis();

// The order of a change made here now: the clock's time, but past the one the state holds, so
// that a change made after another one this server already applied wins even behind a slow
// clock.
ChangeOrder next_local_order(std::int64_t now_millis, std::string_view own_server,
                             const std::optional<ChangeOrder>& current);

// Whether a change of this order replaces the state's: always over a state of no order.
bool order_wins(const ChangeOrder& candidate, const std::optional<ChangeOrder>& current);

// A channel's four mode letters are ordered each on its own, so that two changes at once of two
// letters both stand while two of one letter end the same everywhere. The orders by the letter's
// bit (1, 2, 4, 8: bit index 0 to 3); none: no ordered change set the letter yet.
using ModeLetterOrders = std::array<std::optional<ChangeOrder>, 4>;

// One mode word: it sets or clears one letter's bit.
struct ModeLetterChange {
  std::uint64_t bit = 0;
  bool set = false;
};

struct OrderedModeLetters {
  std::uint64_t bits = 0;
  ModeLetterOrders orders;
  // The order a change made here took; none when it changed nothing (then it goes nowhere).
  std::optional<ChangeOrder> taken;
  bool lost = false;  // a linked change of which some word lost to a letter's greater order
};

// A change made here, or one heard without an order (the newest): every word applies in turn;
// when the bits change, every letter the words name takes one order past all of theirs.
OrderedModeLetters apply_local_mode_words(std::uint64_t bits, const ModeLetterOrders& held,
                                          const std::vector<ModeLetterChange>& words, std::int64_t now_millis,
                                          std::string_view own_server);

// A linked change of `order`: a word applies only to a letter whose order it passes (measured
// before the change, so two words of one letter apply in turn), and that letter takes the order,
// also when its bit stays.
OrderedModeLetters apply_ordered_mode_words(std::uint64_t bits, const ModeLetterOrders& held,
                                            const std::vector<ModeLetterChange>& words, const ChangeOrder& order);

}  // namespace korvane::link_extension
