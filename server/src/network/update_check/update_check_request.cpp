#include "network/update_check/update_check_request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/json/record_reader.hpp"

namespace korvane::update_check {
namespace {

using json::field;
using json::Presence;

std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    std::string_view part =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.starts_with('+')) part.remove_prefix(1);
    std::uint64_t value = 0;
    const bool digits_only = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (digits_only) {
      const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
      if (error != std::errc() || end != part.data() + part.size()) value = 0;
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

const json::RecordSpec& record_spec(const AvailableRelease*) {
  static constexpr std::array kFields = {
      field<&AvailableRelease::version>("version"),
      field<&AvailableRelease::released>("released", Presence::defaulted),
      field<&AvailableRelease::url>("url", Presence::defaulted),
      field<&AvailableRelease::sha256>("sha256", Presence::defaulted),
      field<&AvailableRelease::notes>("notes", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"AvailableRelease", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const CheckResponse*) {
  static constexpr std::array kFields = {
      field<&CheckResponse::latest>("latest", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"CheckResponse", json::UnknownKeys::skip, kFields};
  return kSpec;
}

std::string percent_encode_query_value(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
    if (kept) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  return out;
}

std::string build_update_check_url(std::string_view endpoint, std::string_view product,
                                   std::string_view version, std::string_view os,
                                   std::string_view arch) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  return std::string(endpoint) + "?product=" + percent_encode_query_value(product) +
         "&version=" + percent_encode_query_value(version) +
         "&os=" + percent_encode_query_value(os) + "&arch=" + percent_encode_query_value(arch);
}

int compare_versions(std::string_view a, std::string_view b) {
  const std::vector<std::uint64_t> left = version_parts(a);
  const std::vector<std::uint64_t> right = version_parts(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint64_t l = i < left.size() ? left[i] : 0;
    const std::uint64_t r = i < right.size() ? right[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

std::optional<AvailableRelease> request_update_check(std::string_view endpoint,
                                                     std::string_view product,
                                                     std::string_view version, std::string_view os,
                                                     std::string_view arch, const FetchText& fetch) {
  const auto body = fetch(build_update_check_url(endpoint, product, version, os, arch));
  if (!body) return std::nullopt;
  auto reply = json::read_stored<CheckResponse>(*body);
  if (!reply || !reply->latest) return std::nullopt;
  if (compare_versions(reply->latest->version, version) <= 0) return std::nullopt;
  return std::move(reply->latest);
}

}  // namespace korvane::update_check
