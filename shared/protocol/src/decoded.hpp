#pragma once
// The outcome of a message decoder: not this message (another decoder may take it), refused
// (malformed, with a refusal code where the message has several), or the decoded record.
// Nothing here throws: record() and refusal() answer null for another outcome, and `*` and
// `->` require ok() (a breach ends the process; it is a fault of the caller, never of input).

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <variant>

namespace korvane::protocol {

struct NotThisMessage {
  friend bool operator==(NotThisMessage, NotThisMessage) = default;
};

// A refusal of a message whose decoder has only one way to refuse.
struct Refused {
  std::uint8_t code = 0;
  friend bool operator==(Refused, Refused) = default;
};

template <class Record, class Refusal = Refused>
class [[nodiscard]] Decoded {
 public:
  Decoded(NotThisMessage) : value_(NotThisMessage{}) {}
  Decoded(Refusal refusal) : value_(std::in_place_index<1>, std::move(refusal)) {}
  Decoded(Record record) : value_(std::in_place_index<2>, std::move(record)) {}

  bool not_this_message() const { return value_.index() == 0; }
  bool refused() const { return value_.index() == 1; }
  bool ok() const { return value_.index() == 2; }
  explicit operator bool() const { return ok(); }

  // The refusal, or null when the message was not refused.
  const Refusal* refusal() const { return std::get_if<1>(&value_); }
  // The record, or null when there is none.
  const Record* record() const { return std::get_if<2>(&value_); }
  Record* record() { return std::get_if<2>(&value_); }

  const Record* operator->() const { return &checked(); }
  Record* operator->() { return &checked(); }
  const Record& operator*() const { return checked(); }
  Record& operator*() { return checked(); }

 private:
  Record& checked() {
    Record* record = std::get_if<2>(&value_);
    if (record == nullptr) std::abort();
    return *record;
  }
  const Record& checked() const { return const_cast<Decoded*>(this)->checked(); }

  std::variant<NotThisMessage, Refusal, Record> value_;
};

}  // namespace korvane::protocol
