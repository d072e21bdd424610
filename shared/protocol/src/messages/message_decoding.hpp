#pragma once
// The small engine behind the message decoders: type-to-kind tables, the argument list of a
// payload as shared slices, and the common "type, minimum arguments, build the record" shape.
// Used by the decoders of this folder only; sessions call the decoders, not this.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "bytes.hpp"
#include "decoded.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

// One row of a decoder's type table: a message type and the kind the record reports for it.
template <class Kind>
struct TypeKind {
  std::uint16_t type;
  Kind kind;
};

template <class Kind, std::size_t N>
constexpr std::optional<Kind> kind_for_type(const std::array<TypeKind<Kind>, N>& table,
                                            std::uint16_t type) {
  for (const auto& row : table) {
    if (row.type == type) return row.kind;
  }
  return std::nullopt;
}

template <class Kind, std::size_t N>
constexpr std::uint16_t type_for_kind(const std::array<TypeKind<Kind>, N>& table, Kind kind) {
  for (const auto& row : table) {
    if (row.kind == kind) return row.type;
  }
  return 0;
}

// The arguments of one payload as split_arguments cuts it, handed out as shared slices. With a
// count, only the first `count` are cut (size() is at most that; the rest() of any is whole).
class Arguments {
 public:
  explicit Arguments(Bytes payload)
      : payload_(std::move(payload)), spans_(split_arguments(payload_.view())) {}
  Arguments(Bytes payload, std::size_t count)
      : payload_(std::move(payload)), spans_(split_first_arguments(payload_.view(), count)) {}

  std::size_t size() const { return spans_.size(); }
  const Bytes& payload() const { return payload_; }

  // Argument i, or an empty slice when the payload has fewer arguments.
  Bytes operator[](std::size_t i) const {
    if (i >= spans_.size()) return payload_.slice(payload_.size(), 0);
    return payload_.slice(spans_[i].start, spans_[i].size());
  }
  const ArgumentSpan& span(std::size_t i) const { return spans_[i]; }

  // The rest of the payload from argument n as find_argument_span gives it, or none.
  std::optional<Bytes> rest(std::size_t n) const { return argument_rest(payload_, n); }
  // The same, an empty slice where there is none.
  Bytes rest_or_empty(std::size_t n) const {
    return rest(n).value_or(payload_.slice(payload_.size(), 0));
  }

 private:
  Bytes payload_;
  ArgumentSpans spans_;
};

// A decoder of one type that needs at least `min_arguments` arguments: not this message for
// another type, refused with fewer arguments, else the record that build(arguments) makes.
template <class Build>
auto decode_arguments(const WireMessage& message, std::uint16_t type, std::size_t min_arguments,
                      Build&& build) -> Decoded<decltype(build(std::declval<const Arguments&>()))> {
  if (message.type != type) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (arguments.size() < min_arguments) return Refused{};
  return build(arguments);
}

// The same for a decoder that reads only its first `count` arguments (at least that many), the
// rest of the payload taken whole: the payload is cut no further than those.
template <class Build>
auto decode_first_arguments(const WireMessage& message, std::uint16_t type, std::size_t count,
                            Build&& build) -> Decoded<decltype(build(std::declval<const Arguments&>()))> {
  if (message.type != type) return NotThisMessage{};
  const Arguments arguments(message.payload, count);
  if (arguments.size() < count) return Refused{};
  return build(arguments);
}

// The same for a decoder of several types: build(kind, arguments).
template <class Kind, std::size_t N, class Build>
auto decode_arguments_of_kind(const WireMessage& message,
                              const std::array<TypeKind<Kind>, N>& table,
                              std::size_t min_arguments, Build&& build)
    -> Decoded<decltype(build(std::declval<Kind>(), std::declval<const Arguments&>()))> {
  const auto kind = kind_for_type(table, message.type);
  if (!kind) return NotThisMessage{};
  const Arguments arguments(message.payload);
  if (arguments.size() < min_arguments) return Refused{};
  return build(*kind, arguments);
}

// A decoder that only recognises its type and hands the whole payload on.
inline Decoded<Bytes> decode_whole_payload(const WireMessage& message, std::uint16_t type) {
  if (message.type != type) return NotThisMessage{};
  return message.payload;
}

// ASCII white space trimmed from both ends of a slice (TAB, LF, FF, CR, space).
Bytes trim_ascii_whitespace(const Bytes& text);

// ASCII letters compared without regard to case; every other byte must be equal.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

}  // namespace korvane::protocol
