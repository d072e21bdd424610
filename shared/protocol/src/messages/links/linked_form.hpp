#pragma once
// Linked forms: a client message relayed over a server link as an origin name, one space and
// the client payload. These helpers cut the origin off and decode the rest with the client
// decoder. Used by the linked decoders of this folder.
//
// The origin name is handed out unchecked, as received: the link-event code must check it
// against the link the message arrived on (and the level that link needs) before it applies
// anything.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>

#include "bytes.hpp"
#include "decoded.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

template <class Record>
struct Linked {
  Bytes origin;  // unchecked: see the note at the top of this file
  Record record;
};

struct OriginAndInner {
  Bytes origin;
  WireMessage inner;  // same type, the payload after the origin
};

// Origin up to the first space byte (quotes mean nothing here). None when there is no space or
// the origin is empty; the inner payload may be empty.
std::optional<OriginAndInner> split_origin_at_first_space(const WireMessage& message);

// Origin as the first full argument (it may be quoted); the inner payload is the rest from the
// second argument. None when the payload has fewer than two arguments.
std::optional<OriginAndInner> split_origin_argument(const WireMessage& message);

enum class OriginSplit { FirstSpace, FirstArgument };

// Decodes a linked form of one of `types`: every failure (another type, no origin, an inner
// refusal) is not this message.
template <class Decode>
auto decode_linked(const WireMessage& message, std::initializer_list<std::uint16_t> types,
                   OriginSplit split, Decode&& inner_decoder) {
  using Record = std::remove_cvref_t<decltype(*inner_decoder(message))>;
  using Result = Decoded<Linked<Record>>;
  bool ours = false;
  for (const auto type : types) ours = ours || type == message.type;
  if (!ours) return Result(NotThisMessage{});
  auto parts = split == OriginSplit::FirstSpace ? split_origin_at_first_space(message)
                                                : split_origin_argument(message);
  if (!parts) return Result(NotThisMessage{});
  auto inner = inner_decoder(parts->inner);
  if (!inner.ok()) return Result(NotThisMessage{});
  return Result(Linked<Record>{std::move(parts->origin), std::move(*inner)});
}

}  // namespace korvane::protocol
