#pragma once
// The outcome of a message decoder: not this message (another decoder may take it), refused
// (malformed, with a refusal code where the message has several), or the decoded record.

#include <cstdint>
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
class Decoded {
 public:
  Decoded(NotThisMessage) : value_(NotThisMessage{}) {}
  Decoded(Refusal refusal) : value_(std::in_place_index<1>, std::move(refusal)) {}
  Decoded(Record record) : value_(std::in_place_index<2>, std::move(record)) {}

  bool not_this_message() const { return value_.index() == 0; }
  bool refused() const { return value_.index() == 1; }
  bool ok() const { return value_.index() == 2; }
  explicit operator bool() const { return ok(); }

  const Refusal& refusal() const { return std::get<1>(value_); }
  const Record& record() const { return std::get<2>(value_); }
  Record& record() { return std::get<2>(value_); }
  const Record* operator->() const { return &record(); }
  const Record& operator*() const { return record(); }

 private:
  std::variant<NotThisMessage, Refusal, Record> value_;
};

}  // namespace korvane::protocol
