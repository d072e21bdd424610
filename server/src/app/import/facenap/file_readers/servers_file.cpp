#include "app/import/facenap/file_readers/servers_file.hpp"

#include <charconv>
#include <limits>
#include <unordered_map>

#include "app/import/facenap/crlf_lines.hpp"
#include "arguments.hpp"
#include "ascii_case.hpp"
#include "cp932.hpp"
#include "utf8.hpp"

namespace korvane::facenap {
namespace {

using ServerField = ServersFileField;
using ServerFault = ServersFileFault;

constexpr std::string_view kVersionLine = "# Version 2";
constexpr std::size_t kServerFieldCount = 9;
constexpr std::size_t kHostLimit = 253;
constexpr std::size_t kPasswordLimit = 1024;
// A relink value counts minutes while the minutes stay within an hour, seconds above that.
constexpr std::uint64_t kMillisecondsPerMinute = 60000;
constexpr std::uint64_t kHourMilliseconds = 3600000;

// The first fault of a graphic ASCII field, or none.
std::optional<ServerFault> graphic_ascii_fault(std::string_view text, std::size_t limit) {
  if (text.empty()) return ServerFault::Empty;
  if (text.find('"') != std::string_view::npos) return ServerFault::ContainsDoubleQuote;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return ServerFault::NotGraphicAscii;
  }
  if (text.size() > limit) return ServerFault::TooLong;
  return std::nullopt;
}

// Digits only, as an unsigned 64-bit value; none beyond that range.
std::expected<std::uint64_t, ServerFault> digits_value(std::string_view text) {
  if (!is_ascii_digits(text)) return std::unexpected(ServerFault::NotDecimal);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::unexpected(ServerFault::OutOfRange);
  return value;
}

bool is_control(std::int32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

std::optional<ServerFault> line_fault(LineFault fault) {
  switch (fault) {
    case LineFault::None: return std::nullopt;
    case LineFault::BareLineFeed: return ServerFault::LineFeedWithoutCarriageReturn;
    case LineFault::StrayCarriageReturn: return ServerFault::CarriageReturnWithoutLineFeed;
    case LineFault::NulCharacter: return ServerFault::ContainsNul;
  }
  return std::nullopt;
}

class ServerLine {
 public:
  explicit ServerLine(std::uint64_t line) : line_(line) {}

  std::expected<FaceNapLinkedServer, ServersFileError> read(const std::vector<std::string_view>& fields) const {
    FaceNapLinkedServer server;
    server.line = line_;
    if (auto fault = graphic_ascii_fault(fields[0], kHostLimit)) return refuse(ServerField::Host, *fault);
    server.host = encoding::ascii_lowercase(fields[0]);
    const auto port = digits_value(fields[1]);
    if (!port) return refuse(ServerField::Port, port.error());
    if (*port == 0 || *port > 65535) return refuse(ServerField::Port, ServerFault::OutOfRange);
    server.port = static_cast<std::uint16_t>(*port);
    if (auto fault = graphic_ascii_fault(fields[2], kPasswordLimit)) return refuse(ServerField::MyPassword, *fault);
    server.my_password = protocol::SecretBytes(fields[2]);
    if (auto fault = graphic_ascii_fault(fields[3], kPasswordLimit)) return refuse(ServerField::RemotePassword, *fault);
    server.remote_password = protocol::SecretBytes(fields[3]);
    if (fields[4] != "0" && fields[4] != "1") return refuse(ServerField::Authentication, ServerFault::NotZeroOrOne);
    server.authentication = fields[4] == "1";
    if (auto compression = compression_of(fields[5])) {
      server.compression = *compression;
    } else {
      return refuse(ServerField::Compression, compression.error());
    }
    if (auto relink = relink_of(fields[6])) {
      server.relink_seconds = *relink;
    } else {
      return refuse(ServerField::Relink, relink.error());
    }
    auto comment = encoding::decode_cp932_text(fields[7]);
    if (!comment) return refuse(ServerField::Comment, ServerFault::NotCp932);
    std::size_t position = 0;
    while (position < comment->size()) {
      if (is_control(encoding::next_code_point(*comment, position))) {
        return refuse(ServerField::Comment, ServerFault::ControlCharacter);
      }
    }
    server.comment = std::move(*comment);
    if (!fields[8].empty()) {
      server.forced_ip = parse_canonical_ipv4(fields[8]);
      if (!server.forced_ip) return refuse(ServerField::ForcedIp, ServerFault::NotIpv4Address);
    }
    return server;
  }

  std::unexpected<ServersFileError> refuse(ServerField field, ServerFault fault) const {
    return std::unexpected(ServersFileError{line_, field, fault});
  }

 private:
  static std::expected<LinkCompression, ServerFault> compression_of(std::string_view text) {
    if (text == "0") return LinkCompression::None;
    if (text == "2") return LinkCompression::Auto;
    if (text == "3") return LinkCompression::Max;
    return std::unexpected(text == "1" ? ServerFault::FastestCompression : ServerFault::UnknownCompression);
  }

  static std::expected<std::optional<std::uint64_t>, ServerFault> relink_of(std::string_view text) {
    const auto value = digits_value(text);
    if (!value) return std::unexpected(value.error());
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (*value > limit || *value * kMillisecondsPerMinute > limit) return std::unexpected(ServerFault::OutOfRange);
    if (*value == 0) return std::nullopt;
    std::uint64_t milliseconds = *value * kMillisecondsPerMinute;
    if (milliseconds > kHourMilliseconds) milliseconds /= 60;
    return milliseconds / 1000;
  }

  std::uint64_t line_;
};

}  // namespace

std::expected<std::vector<FaceNapLinkedServer>, ServersFileError> parse_facenap_servers(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected(ServersFileError{std::nullopt, std::nullopt, ServerFault::MissingVersionHeader});
  std::vector<FaceNapLinkedServer> servers;
  std::unordered_map<std::string, std::uint64_t> hosts;
  CrlfLines lines(bytes);
  while (const auto line = lines.next()) {
    if (const auto fault = line_fault(line->fault)) {
      return std::unexpected(ServersFileError{line->number, std::nullopt, *fault});
    }
    if (line->number == 1) {
      if (line->text != kVersionLine) {
        return std::unexpected(ServersFileError{1, std::nullopt, ServerFault::MissingVersionHeader});
      }
      continue;
    }
    if (line->text.empty() || line->text.front() == '#') continue;
    std::vector<std::string_view> fields;
    for (const auto& span : protocol::split_arguments(line->text)) fields.push_back(line->text.substr(span.start, span.size()));
    if (fields.size() != kServerFieldCount) {
      return std::unexpected(ServersFileError{line->number, std::nullopt, ServerFault::FieldCount, fields.size()});
    }
    const ServerLine reader(line->number);
    auto server = reader.read(fields);
    if (!server) return std::unexpected(server.error());
    const auto [first, inserted] = hosts.try_emplace(server->host, line->number);
    if (!inserted) {
      return std::unexpected(ServersFileError{line->number, ServerField::Host, ServerFault::DuplicateHost, 0, first->second});
    }
    servers.push_back(std::move(*server));
  }
  return servers;
}

}  // namespace korvane::facenap
