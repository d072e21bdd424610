#include "network/dynvale_link/client/dynvale_error.hpp"

#include <array>

#include <fmt/format.h>

#include "base/json/record.hpp"
#include "base/json/reader/messages.hpp"
#include "base/json/record_reader.hpp"

namespace korvane::dynvale_client {
namespace {

constexpr std::array<std::string_view, 9> kVariantNames = {
    "Invalid", "NotLinked", "BadCredentials", "Rejected", "RateLimited", "Unavailable", "Unreachable", "Unexpected",
    "Storage"};

constexpr std::size_t kLongestCode = 40;

struct ErrorBody {
  std::string error;
};
const json::RecordSpec& record_spec(const ErrorBody*) {
  static constexpr std::array kFields = {json::field<&ErrorBody::error>("error")};
  static constexpr json::RecordSpec kSpec{"ErrorBody", json::UnknownKeys::skip, kFields};
  return kSpec;
}

bool is_code(std::string_view code) {
  if (code.empty() || code.size() > kLongestCode) return false;
  for (const char c : code) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

std::string seconds_text(const std::optional<std::uint64_t>& seconds) {
  return seconds ? fmt::format("Some({})", *seconds) : std::string("None");
}

}  // namespace

std::string_view variant_name(DynvaleErrorKind kind) { return kVariantNames[static_cast<std::size_t>(kind)]; }

std::string DynvaleError::text() const {
  const std::string_view name = variant_name(kind);
  switch (kind) {
    case DynvaleErrorKind::Rejected: return fmt::format("{}({})", name, json::quoted_text(code));
    case DynvaleErrorKind::RateLimited: return fmt::format("{}({})", name, seconds_text(retry_after));
    case DynvaleErrorKind::Unavailable:
      return fmt::format("{}({}, {})", name, json::quoted_text(code), seconds_text(retry_after));
    default: return std::string(name);
  }
}

std::optional<std::string> parse_service_error_code(std::string_view body) {
  auto parsed = json::read_stored<ErrorBody>(body);
  if (!parsed || !is_code(parsed->error)) return std::nullopt;
  return std::move(parsed->error);
}

DynvaleError service_error_from_reply(const std::optional<ServiceReply>& reply) {
  if (!reply) return DynvaleErrorKind::Unreachable;
  switch (reply->status) {
    case 400:
    case 409:
    case 422:
      return {DynvaleErrorKind::Rejected, parse_service_error_code(reply->body).value_or("bad_request")};
    case 401: return DynvaleErrorKind::BadCredentials;
    case 429: return {DynvaleErrorKind::RateLimited, {}, reply->retry_after};
    case 503:
      return {DynvaleErrorKind::Unavailable, parse_service_error_code(reply->body).value_or("maintenance"),
              reply->retry_after};
    default: return DynvaleErrorKind::Unexpected;
  }
}

}  // namespace korvane::dynvale_client
