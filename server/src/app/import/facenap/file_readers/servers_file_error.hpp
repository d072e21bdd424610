#pragma once
// Faults of the FaceNap servers file (the linked-server list of a FaceNap installation): where
// the fault lies (line, field) and what it is, with the message and the reason id the import
// reports. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::facenap {

// The fields of one servers-file line, in line order.
enum class ServersFileField : std::uint8_t {
  Host,
  Port,
  MyPassword,
  RemotePassword,
  Authentication,
  Compression,
  Relink,
  Comment,
  ForcedIp,
};

// "host", "port", "my-password", "remote-password", "authentication", "compression", "relink",
// "comment", "forced-ip".
std::string_view servers_file_field_name(ServersFileField field);

enum class ServersFileFault : std::uint8_t {
  MissingVersionHeader,
  LineFeedWithoutCarriageReturn,
  CarriageReturnWithoutLineFeed,
  ContainsNul,
  NotCp932,
  FieldCount,  // with the count found
  Empty,
  NotGraphicAscii,
  ContainsDoubleQuote,
  TooLong,
  NotDecimal,
  OutOfRange,
  NotZeroOrOne,
  FastestCompression,  // "1", which this server has no mode for
  UnknownCompression,
  ControlCharacter,
  NotIpv4Address,
  DuplicateHost,  // with the line of the first entry of that host
  NamesThisServer,
};

// The reason id of the import's reports: "missing-version-2-header", "bare-lf", "stray-cr",
// "nul", "not-cp932", "field-count", ...
std::string_view servers_file_fault_id(ServersFileFault fault);

struct ServersFileError {
  std::optional<std::uint64_t> line;
  std::optional<ServersFileField> field;
  ServersFileFault fault = ServersFileFault::Empty;
  std::uint64_t count = 0;       // FieldCount
  std::uint64_t first_line = 0;  // DuplicateHost
  friend bool operator==(const ServersFileError&, const ServersFileError&) = default;
};

// The fault's text: "does not start with '# Version 2'", "has 8 fields instead of 9", ...
std::string servers_file_fault_text(const ServersFileError& error);

// "FaceNap servers", then " line N" when the error has a line, then " (field)" when it has a
// field, then a blank and the fault's text: "FaceNap servers line 3 (port) is out of range".
std::string facenap_servers_error_text(const ServersFileError& error);

}  // namespace korvane::facenap
