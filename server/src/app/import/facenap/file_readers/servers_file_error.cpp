#include "app/import/facenap/file_readers/servers_file_error.hpp"

#include <fmt/format.h>

namespace korvane::facenap {

std::string_view servers_file_field_name(ServersFileField field) {
  switch (field) {
    case ServersFileField::Host: return "host";
    case ServersFileField::Port: return "port";
    case ServersFileField::MyPassword: return "my-password";
    case ServersFileField::RemotePassword: return "remote-password";
    case ServersFileField::Authentication: return "authentication";
    case ServersFileField::Compression: return "compression";
    case ServersFileField::Relink: return "relink";
    case ServersFileField::Comment: return "comment";
    case ServersFileField::ForcedIp: return "forced-ip";
  }
  return "host";
}

std::string_view servers_file_fault_id(ServersFileFault fault) {
  switch (fault) {
    case ServersFileFault::MissingVersionHeader: return "missing-version-2-header";
    case ServersFileFault::LineFeedWithoutCarriageReturn: return "bare-lf";
    case ServersFileFault::CarriageReturnWithoutLineFeed: return "stray-cr";
    case ServersFileFault::ContainsNul: return "nul";
    case ServersFileFault::NotCp932: return "not-cp932";
    case ServersFileFault::FieldCount: return "field-count";
    case ServersFileFault::Empty: return "empty";
    case ServersFileFault::NotGraphicAscii: return "not-graphic-ascii";
    case ServersFileFault::ContainsDoubleQuote: return "double-quote";
    case ServersFileFault::TooLong: return "too-long";
    case ServersFileFault::NotDecimal: return "not-decimal";
    case ServersFileFault::OutOfRange: return "out-of-range";
    case ServersFileFault::NotZeroOrOne: return "not-0-or-1";
    case ServersFileFault::FastestCompression: return "fastest-compression-undecided";
    case ServersFileFault::UnknownCompression: return "unknown-compression";
    case ServersFileFault::ControlCharacter: return "control-character";
    case ServersFileFault::NotIpv4Address: return "not-ipv4-address";
    case ServersFileFault::DuplicateHost: return "duplicate-host";
    case ServersFileFault::NamesThisServer: return "same-as-server-name";
  }
  return "empty";
}

std::string servers_file_fault_text(const ServersFileError& error) {
  switch (error.fault) {
    case ServersFileFault::MissingVersionHeader: return "does not start with '# Version 2'";
    case ServersFileFault::LineFeedWithoutCarriageReturn: return "ends with LF without CR";
    case ServersFileFault::CarriageReturnWithoutLineFeed: return "has CR that is not followed by LF";
    case ServersFileFault::ContainsNul: return "contains NUL";
    case ServersFileFault::NotCp932: return "is not valid CP932";
    case ServersFileFault::FieldCount: return fmt::format("has {} fields instead of 9", error.count);
    case ServersFileFault::Empty: return "is empty";
    case ServersFileFault::NotGraphicAscii: return "is not graphic ASCII (0x21-0x7E)";
    case ServersFileFault::ContainsDoubleQuote: return "contains a double quote";
    case ServersFileFault::TooLong: return "is too long";
    case ServersFileFault::NotDecimal: return "is not a decimal number";
    case ServersFileFault::OutOfRange: return "is out of range";
    case ServersFileFault::NotZeroOrOne: return "is neither 0 nor 1";
    case ServersFileFault::FastestCompression: return "is 1 (fastest), which has no decided Korvane mode";
    case ServersFileFault::UnknownCompression: return "is not 0, 2 or 3";
    case ServersFileFault::ControlCharacter: return "contains a control character";
    case ServersFileFault::NotIpv4Address: return "is not an IPv4 address";
    case ServersFileFault::DuplicateHost: return fmt::format("repeats the host of line {}", error.first_line);
    case ServersFileFault::NamesThisServer: return "names this server ([Server] ReportHost)";
  }
  return "is empty";
}

std::string facenap_servers_error_text(const ServersFileError& error) {
  std::string text = "FaceNap servers";
  if (error.line) text += " line " + std::to_string(*error.line);
  if (error.field) {
    text += " (";
    text += servers_file_field_name(*error.field);
    text += ")";
  }
  text += ' ';
  text += servers_file_fault_text(error);
  return text;
}

}  // namespace korvane::facenap
