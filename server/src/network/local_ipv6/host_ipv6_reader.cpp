#include "network/local_ipv6/host_ipv6_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/os_error/os_error_text.hpp"
#include "hex_digits.hpp"

namespace korvane::local_ipv6 {
namespace {

constexpr std::string_view kIfInet6Path = "/proc/net/if_inet6";
constexpr std::string_view kIpv6RoutePath = "/proc/net/ipv6_route";
constexpr std::string_view kSysClassNet = "/sys/class/net/";

constexpr std::uint8_t kFlagTemporary = 0x01;
constexpr std::uint8_t kFlagOptimistic = 0x04;
constexpr std::uint8_t kFlagDadFailed = 0x08;
constexpr std::uint8_t kFlagDeprecated = 0x20;
constexpr std::uint8_t kFlagTentative = 0x40;
constexpr std::uint8_t kFlagPermanent = 0x80;
constexpr std::uint32_t kRouteUp = 0x0001;
constexpr std::uint32_t kRouteGateway = 0x0002;
constexpr std::uint32_t kRouteReject = 0x0200;
// ARPHRD numbers of tunnel and loopback links.
constexpr std::array<unsigned, 6> kVirtualLinkTypes = {768, 769, 772, 776, 778, 823};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Lines at LF, a CR before the LF dropped, a last line without LF kept; each split into fields
// at runs of white space. Calls `each(fields, line_number)` for lines with fields.
template <class Each>
std::optional<ProcParseError> for_each_line(std::string_view text, Each each) {
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      const auto start = i;
      while (i < line.size() && !is_blank(line[i])) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.empty()) continue;
    if (auto failed = each(fields, number)) return failed;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_hex(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = encoding::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<Ipv6Bytes> parse_hex_address(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Ipv6Bytes bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = encoding::hex_digit_value(text[2 * i]);
    const int low = encoding::hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

bool valid_interface_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

AddressKind kind_of(std::uint8_t flags) {
  if (flags & kFlagTemporary) return AddressKind::Temporary;
  if (flags & kFlagPermanent) return AddressKind::Permanent;
  return AddressKind::Dynamic;
}

bool usable_flags(std::uint8_t flags) {
  return (flags & (kFlagOptimistic | kFlagDadFailed | kFlagDeprecated | kFlagTentative)) == 0;
}

void write_degraded(std::ostream& diagnostics, const std::string& text) {
  diagnostics << kLocalIpv6DegradedPrefix << text << '\n';
  diagnostics.flush();
}

}  // namespace

std::string ProcParseError::text() const { return "line=" + std::to_string(line) + " reason=" + std::string(field); }

std::expected<std::vector<AddressEntry>, ProcParseError> parse_if_inet6(std::string_view text) {
  std::vector<AddressEntry> entries;
  auto failed = for_each_line(text, [&](const std::vector<std::string_view>& fields,
                                        std::size_t line) -> std::optional<ProcParseError> {
    if (fields.size() != 6) return ProcParseError{"field-count", line};
    const auto address = parse_hex_address(fields[0]);
    if (!address) return ProcParseError{"address", line};
    const auto flags = parse_hex(fields[4], 255);
    if (!flags) return ProcParseError{"flags", line};
    if (!valid_interface_name(fields[5])) return ProcParseError{"interface-name", line};
    entries.push_back(AddressEntry{std::string(fields[5]), *address, static_cast<std::uint8_t>(*flags)});
    return std::nullopt;
  });
  if (failed) return std::unexpected(*failed);
  return entries;
}

std::expected<std::vector<DefaultRoute>, ProcParseError> parse_ipv6_route(std::string_view text) {
  std::vector<DefaultRoute> routes;
  auto failed = for_each_line(text, [&](const std::vector<std::string_view>& fields,
                                        std::size_t line) -> std::optional<ProcParseError> {
    if (fields.size() != 9 && fields.size() != 10) return ProcParseError{"field-count", line};
    const auto destination = parse_hex_address(fields[0]);
    if (!destination) return ProcParseError{"destination", line};
    const auto prefix = parse_hex(fields[1], 255);
    if (!prefix) return ProcParseError{"prefix-length", line};
    const auto metric = parse_hex(fields[5], 0xFFFFFFFF);
    if (!metric) return ProcParseError{"metric", line};
    const auto flags = parse_hex(fields[8], 0xFFFFFFFF);
    if (!flags) return ProcParseError{"flags", line};
    if (fields.size() == 10 && !valid_interface_name(fields[9])) return ProcParseError{"interface-name", line};
    const bool all_zero = std::all_of(destination->begin(), destination->end(), [](auto b) { return b == 0; });
    const bool usable = (*flags & kRouteUp) && (*flags & kRouteGateway) && !(*flags & kRouteReject);
    if (all_zero && *prefix == 0 && usable && fields.size() == 10) {
      routes.push_back(DefaultRoute{std::string(fields[9]), static_cast<std::uint32_t>(*metric)});
    }
    return std::nullopt;
  });
  if (failed) return std::unexpected(*failed);
  return routes;
}

std::expected<LinkInfo, ProcParseError> parse_link_info(std::string_view operstate, std::string_view type) {
  operstate = trim(operstate);
  type = trim(type);
  if (type.starts_with('+')) type.remove_prefix(1);
  if (type.empty() || type.size() > 5) return std::unexpected(ProcParseError{"link-type", 1});
  unsigned value = 0;
  for (const char c : type) {
    if (c < '0' || c > '9') return std::unexpected(ProcParseError{"link-type", 1});
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::unexpected(ProcParseError{"link-type", 1});
  LinkInfo info;
  info.link_up = operstate == "up" || operstate == "unknown";
  info.virtual_link = std::find(kVirtualLinkTypes.begin(), kVirtualLinkTypes.end(), value) != kVirtualLinkTypes.end();
  return info;
}

OptionalText read_optional_text(const std::string& path) {
  const auto failed = [&](int error) {
    return std::unexpected("error_id=read-failed path=" + path + " error=" + os_error::os_error_text(error));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failed(errno);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

std::vector<Ipv6Candidate> read_host_ipv6_candidates(const TextFileReader& read, std::ostream& diagnostics) {
  const std::string addresses_path(kIfInet6Path);
  auto addresses_text = read(addresses_path);
  if (!addresses_text) return write_degraded(diagnostics, addresses_text.error()), std::vector<Ipv6Candidate>{};
  if (!*addresses_text) return {};
  auto entries = parse_if_inet6(**addresses_text);
  if (!entries) {
    write_degraded(diagnostics, "error_id=proc-format path=" + addresses_path + " " + entries.error().text());
    return {};
  }
  if (entries->empty()) return {};

  const std::string routes_path(kIpv6RoutePath);
  auto routes_text = read(routes_path);
  if (routes_text && !*routes_text) {
    routes_text = std::unexpected("error_id=read-failed path=" + routes_path + " error=" + os_error::os_error_text(ENOENT));
  }
  if (!routes_text) return write_degraded(diagnostics, routes_text.error()), std::vector<Ipv6Candidate>{};
  auto routes = parse_ipv6_route(**routes_text);
  if (!routes) {
    write_degraded(diagnostics, "error_id=proc-format path=" + routes_path + " " + routes.error().text());
    return {};
  }

  std::map<std::string, LinkInfo> links;
  for (const auto& entry : *entries) {
    if (links.contains(entry.interface_name)) continue;
    const std::string directory = std::string(kSysClassNet) + entry.interface_name;
    const std::string type_path = directory + "/type";
    auto operstate = read(directory + "/operstate");
    if (!operstate) return write_degraded(diagnostics, operstate.error()), std::vector<Ipv6Candidate>{};
    auto type = read(type_path);
    if (!type) return write_degraded(diagnostics, type.error()), std::vector<Ipv6Candidate>{};
    LinkInfo info;
    if (*operstate && *type) {
      auto parsed = parse_link_info(**operstate, **type);
      if (!parsed) {
        write_degraded(diagnostics, "error_id=sysfs-format path=" + type_path + " " + parsed.error().text());
        return {};
      }
      info = *parsed;
    }
    links.emplace(entry.interface_name, info);
  }

  std::vector<Ipv6Candidate> candidates;
  for (const auto& entry : *entries) {
    Ipv6Candidate candidate;
    candidate.address = entry.address;
    candidate.kind = kind_of(entry.flags);
    candidate.usable = usable_flags(entry.flags);
    const LinkInfo& link = links[entry.interface_name];
    candidate.link_up = link.link_up;
    candidate.virtual_link = link.virtual_link;
    for (const auto& route : *routes) {
      if (route.interface_name != entry.interface_name) continue;
      candidate.has_default_route = true;
      candidate.metric = std::min(candidate.metric, route.metric);
    }
    candidates.push_back(candidate);
  }
  return candidates;
}

}  // namespace korvane::local_ipv6
