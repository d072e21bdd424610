#pragma once
// Faults of the FaceNap servers file (the linked-server list of a FaceNap installation): where
// the fault lies (line, field) and what it is, with the message the import reports. Pure.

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
  ContainsDoubleQuote,
  TooLong,
  NotDecimal,
  OutOfRange,
  NotZeroOrOne,
  Empty,
  NotGraphicAscii,
  ControlCharacter,
  NotIpv4Address,
  NamesThisServer,
};

// "does not start with '# Version 2'", "ends with LF without CR", ...
std::string_view servers_file_fault_text(ServersFileFault fault);

struct ServersFileError {
  std::optional<std::uint64_t> line;
  std::optional<ServersFileField> field;
  ServersFileFault fault = ServersFileFault::Empty;
  friend bool operator==(const ServersFileError&, const ServersFileError&) = default;
};

// "FaceNap servers", then " line N" when the error has a line, then " (field)" when it has a
// field, then a blank and the fault's text: "FaceNap servers line 3 (port) is out of range".
std::string facenap_servers_error_text(const ServersFileError& error);

}  // namespace korvane::facenap
