#pragma once
// NCP payload texts: the negotiated message-type lists (9200, 9201, 9204), the root
// declaration (9205, 9206) and the hash command 9274 (find a root, attach files by root).
// Pure readers and formatters for the client session and the transfer handlers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"

namespace korvane::protocol {

struct NumberList {
  std::uint16_t first = 0;
  std::vector<std::uint16_t> types;

  friend bool operator==(const NumberList&, const NumberList&) = default;
};

// "1 9201 9204": words split at every single space, digits only, each at most 65535.
std::optional<NumberList> parse_number_list(std::string_view text);
std::string format_number_list(const NumberList& list);
// The name, then " <type>" for each type.
std::string format_name_and_types(std::string_view name, std::span<const std::uint16_t> types);

struct DeclareRoot {
  RootHash root{};
};
struct WithdrawRoot {};
using RootDeclaration = std::variant<DeclareRoot, WithdrawRoot>;

// Exactly "withdraw", or "declare " and 64 lower-case hex digits.
std::optional<RootDeclaration> parse_root_declaration(std::string_view payload);
std::string format_name_and_root(std::string_view name, const RootHash& root);

struct AttachEntry {
  Bytes file_name;  // canonical CP932; a copy, kept beyond the message
  std::uint64_t size = 0;  // 1 to 2^63 - 1
  RootHash root{};
};

// The three arguments file name, size, root; none when any is invalid.
std::optional<AttachEntry> parse_attach_entry(std::string_view file_name, std::string_view size,
                                              std::string_view root);
// Consecutive groups of three; none as soon as one group is invalid.
std::optional<std::vector<AttachEntry>> collect_attach_entries(
    std::span<const std::string_view> arguments);

struct FindRoot {
  RootHash root{};
};
struct AttachFiles {
  std::vector<AttachEntry> entries;  // at least one
};
using HashCommand = std::variant<FindRoot, AttachFiles>;

// The 9274 payload: "find <root>" or "attach <entries>"; none when invalid in any way.
std::optional<HashCommand> parse_hash_command(const Bytes& payload);

}  // namespace korvane::protocol
