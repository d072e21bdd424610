#include "network/dynvale_link/client/service_transport.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <iostream>
#include <limits>

#include "base/os_datetime/local_time.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"

namespace korvane::dynvale_client {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <class T>
std::optional<T> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> delta_seconds(std::string_view value) {
  if (value.size() < 2 && (value.empty() || value == "+" || value == "-")) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (!all_digits(value)) return std::nullopt;
  return decimal<std::uint64_t>(value);
}

std::optional<std::int64_t> http_date_seconds(std::string_view value) {
  const auto comma = value.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(comma + 2);
  std::array<std::string_view, 5> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto space = rest.find(' ');
    if (i + 1 < fields.size()) {
      if (space == std::string_view::npos) return std::nullopt;
      fields[i] = rest.substr(0, space);
      rest.remove_prefix(space + 1);
    } else {
      if (space != std::string_view::npos) return std::nullopt;
      fields[i] = rest;
    }
  }
  const auto& [day_text, month_text, year_text, time_text, zone] = fields;
  if (zone != "GMT") return std::nullopt;
  unsigned month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == month_text) month = static_cast<unsigned>(i + 1);
  }
  if (month == 0) return std::nullopt;
  const auto year = decimal<std::int32_t>(year_text);
  const auto day = decimal<std::uint8_t>(day_text);
  if (!year || *year < -9999 || *year > 9999 || !day || !is_calendar_date(*year, month, *day)) return std::nullopt;
  const auto first = time_text.find(':');
  const auto second = first == std::string_view::npos ? first : time_text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto hour = decimal<std::uint8_t>(time_text.substr(0, first));
  const auto minute = decimal<std::uint8_t>(time_text.substr(first + 1, second - first - 1));
  const auto sec = decimal<std::uint8_t>(time_text.substr(second + 1));
  if (!hour || !minute || !sec || *hour > 23 || *minute > 59 || *sec > 59) return std::nullopt;
  return unix_seconds_of(*year, month, *day, *hour, *minute, *sec);
}

std::string_view method_word(RequestMethod method) {
  switch (method) {
    case RequestMethod::GET: return "GET";
    case RequestMethod::POST: return "POST";
    case RequestMethod::DELETE: return "DELETE";
  }
  return "GET";
}

// The outgoing request wipes what it copied of the credentials when the exchange is over.
struct WipedRequest {
  outgoing_http::OutgoingRequest request;
  ~WipedRequest() {
    for (auto& header : request.headers) wipe_text(header.second);
    if (request.body) wipe_text(*request.body);
  }
};

void write_line(std::ostream& diagnostics, std::string_view line) {
  diagnostics << line << '\n';
  diagnostics.flush();
}

}  // namespace

std::optional<std::uint64_t> parse_retry_after(std::string_view raw, std::int64_t now) {
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  const std::string_view value = trim_http_space(raw);
  if (auto seconds = delta_seconds(value)) return seconds;
  const auto date = http_date_seconds(value);
  if (!date || now < 0) return std::nullopt;
  return *date <= now ? 0 : static_cast<std::uint64_t>(*date - now);
}

std::optional<ServiceReply> send_service_request(outgoing_http::HttpSender& sender, const ServiceRequest& request,
                                                 std::ostream& diagnostics) {
  WipedRequest outgoing;
  outgoing.request.method = std::string(method_word(request.method));
  outgoing.request.url = request.url;
  outgoing.request.headers = request.headers;
  if (request.method == RequestMethod::POST) outgoing.request.body = request.body.value_or(std::string());
  outgoing.request.scheme = outgoing_http::Scheme::Https;
  outgoing.request.timeout = std::chrono::milliseconds(10000);
  outgoing.request.body_limit = kReplyBodyLimit;
  outgoing.request.ip_family = request.family == AddressFamily::ipv6_only ? outgoing_http::IpFamily::V6Only
                                                                          : outgoing_http::IpFamily::V4Only;
  auto reply = sender.send(outgoing.request);
  if (!reply) {
    const auto& error = reply.error();
    switch (error.kind) {
      case outgoing_http::OutgoingErrorKind::BodyTooLarge:
        write_line(diagnostics, "KORVANE_DYNVALE_UNREADABLE status=" + std::to_string(error.status) +
                                    " error=body longer than 16384 bytes");
        break;
      case outgoing_http::OutgoingErrorKind::NotText:
        write_line(diagnostics,
                   "KORVANE_DYNVALE_UNREADABLE status=" + std::to_string(error.status) + " error=body not UTF-8");
        break;
      case outgoing_http::OutgoingErrorKind::Refused:
        write_line(diagnostics, "KORVANE_DYNVALE_UNREACHABLE error=refused " + error.detail);
        break;
      case outgoing_http::OutgoingErrorKind::Transport:
        write_line(diagnostics, "KORVANE_DYNVALE_UNREACHABLE error=" + error.detail);
        break;
    }
    return std::nullopt;
  }
  ServiceReply out;
  out.status = static_cast<std::uint16_t>(reply->status);
  if (reply->retry_after) out.retry_after = parse_retry_after(*reply->retry_after, os_datetime::unix_time_now_seconds());
  out.body = std::move(reply->body);
  return out;
}

HttpsDynvaleTransport::HttpsDynvaleTransport()
    : sender_(std::make_shared<outgoing_http::CurlHttpSender>()), diagnostics_(&std::cerr) {}

HttpsDynvaleTransport::HttpsDynvaleTransport(std::shared_ptr<outgoing_http::HttpSender> sender,
                                             std::ostream& diagnostics)
    : sender_(std::move(sender)), diagnostics_(&diagnostics) {}

std::optional<ServiceReply> HttpsDynvaleTransport::send(const ServiceRequest& request) {
  return send_service_request(*sender_, request, *diagnostics_);
}

}  // namespace korvane::dynvale_client
