#pragma once
// The share family of client messages decoded into one record: add a shared file (100), add a
// typed file (10300), share a directory (870), remove a file (102), unshare everything (110),
// search (200) and browse a user (211). Command execution decodes what its clients send; the
// linked-server event handling decodes the same messages relayed by peers.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "decoded.hpp"
#include "messages/shares/media_class.hpp"
#include "messages/shares/search_query.hpp"
#include "messages/shares/share_tokens.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {


// The number of tokens that describe one file: name, hash, size, bitrate, frequency, duration.
inline constexpr std::size_t kShareEntryTokens = 6;

// A share entry is kept for as long as the share list lives: its path is a copy of its own,
// never a slice that would pin the receive buffer.
struct ShareEntry {
  Bytes path;             // canonical CP932, a copy
  std::string path_text;  // the path decoded to UTF-8
  std::uint64_t size = 0;       // at most 2^63 - 1
  std::uint32_t bitrate = 0;    // each below 2^31
  std::uint32_t frequency = 0;
  std::uint32_t duration = 0;

  friend bool operator==(const ShareEntry&, const ShareEntry&) = default;
};

struct AddShare {
  ShareEntry entry;
};

struct AddTypedShare {
  Bytes path;  // a copy, as in ShareEntry
  std::string path_text;
  std::uint64_t size = 0;
  MediaClass media = MediaClass::Audio;
};

// A directory share is never refused for a bad entry: the counters say what was dropped.
struct ShareDirectory {
  std::vector<ShareEntry> entries;
  std::uint32_t encoding_refusals = 0;
  std::uint32_t range_refusals = 0;
  std::uint32_t other_refusals = 0;
};

struct RemoveShare {
  Bytes path;
  std::string path_text;
};

struct UnshareAll {};

struct SearchRequest {
  std::vector<SearchClause> clauses;
};

struct BrowseRequest {
  std::string user_name;  // decoded to UTF-8
};

using ShareMessage = std::variant<AddShare, AddTypedShare, ShareDirectory, RemoveShare,
                                  UnshareAll, SearchRequest, BrowseRequest>;

// Not-this-message for a type without a share meaning; otherwise the record or a refusal.
Decoded<ShareMessage, ShareRefusal> decode_share_message(const WireMessage& message);

// The same decoder under the name command execution uses for its clients' messages.
inline Decoded<ShareMessage, ShareRefusal> parse_share_message(const WireMessage& message) {
  return decode_share_message(message);
}

// One file from its six tokens; the path is the directory followed directly by the file name.
// NotCanonicalCp932 for the path, BadNumber for a number out of range; the hash is not read.
[[nodiscard]] std::expected<ShareEntry, ShareRefusal> parse_share_entry(
    std::span<const std::string_view, kShareEntryTokens> tokens, std::string_view directory = {});

}  // namespace korvane::protocol
