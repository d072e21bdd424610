#pragma once
// The ignore-list commands of a logged-in user (320 list, 322 add, 323 remove, 326 clear) and the
// task that streams a list to the user. The list itself lives in the session registry; these
// only read and change it and build the answers. No command writes a diagnostic line.
//
// Answers: 322 added, 323 removed, 324 not added (limit) or not removed (not listed), 325
// already listed, each carrying the argument's bytes as sent; 326 with the number of names
// cleared; 321 per listed name (folded, encoded for the user) and then 320 with the count.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::ignore_lists {

// Where a streamed answer goes: each item one frame; an item without one ends the session.
using IgnoreStreamSink = rt::mpsc::Sender<std::optional<protocol::Bytes>>;

struct IgnoreListStream {
  std::shared_ptr<const std::vector<std::string>> names;  // in the order the list keeps them
  IgnoreStreamSink sink;
  bool utf8 = false;
  std::size_t max_payload = 0;
};

// One 321 per name, waiting for room in the sink, then 320 with the number of names. A name that
// cannot be encoded or framed puts one empty item and ends the stream there; a closed sink ends
// it quietly.
rt::Awaitable<void> stream_ignore_list(IgnoreListStream input);

enum class IgnoreCommandKind : std::uint8_t { List = 0, Add = 1, Remove = 2, Clear = 3 };

struct IgnoreCommand {
  IgnoreCommandKind kind = IgnoreCommandKind::List;
  std::string argument;  // add and remove: the name's bytes as sent
};

struct IgnoreCommandContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  // Entries a Leech or User may keep; 0: no limit. Higher levels are never limited.
  std::uint16_t max_entries = 0;
  std::size_t max_payload = 0;
};

// The answer of a command: an empty stream, one frame, or the list to stream.
struct EmptyIgnoreReply {};
struct IgnoreListReply {
  std::shared_ptr<const std::vector<std::string>> names;
};
using IgnoreReply = std::variant<EmptyIgnoreReply, protocol::Bytes, IgnoreListReply>;

// None (no reply at all) when the session is gone, the registry cannot be read or a frame cannot
// be built; an empty reply when the argument does not decode in the user's encoding. A list is
// answered only when every entry and the count can be framed.
std::optional<IgnoreReply> run_ignore_command(const IgnoreCommandContext& context,
                                              const session_registry::SessionHandle& session,
                                              const IgnoreCommand& command, bool utf8);

}  // namespace korvane::ignore_lists
