#pragma once
// The question the server asks the update-check service: the request URL built from the
// endpoint and the program's identity, the service's reply records and the version order that
// decides whether its release is newer. Pure apart from the fetch function it is given.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.hpp"

namespace korvane::update_check {

// The release the service offers. Only `version` is required; unknown keys are skipped.
struct AvailableRelease {
  std::string version;
  std::string released;
  std::string url;
  std::string sha256;
  std::string notes;
  friend bool operator==(const AvailableRelease&, const AvailableRelease&) = default;
};
const json::RecordSpec& record_spec(const AvailableRelease*);

// The service's reply: `latest` absent or null means no release; unknown keys are skipped.
struct CheckResponse {
  std::optional<AvailableRelease> latest;
  friend bool operator==(const CheckResponse&, const CheckResponse&) = default;
};
const json::RecordSpec& record_spec(const CheckResponse*);

// Every byte but ASCII letters, digits, "-", "." and "_" as "%" and two upper-case hex digits.
std::string percent_encode_query_value(std::string_view text);

// The endpoint without its trailing "/"s, then "?product=", "&version=", "&os=" and "&arch="
// with the percent-encoded values.
std::string build_update_check_url(std::string_view endpoint, std::string_view product,
                                   std::string_view version, std::string_view os,
                                   std::string_view arch);

// Compares dot-separated versions part by part from the left as unsigned 64-bit numbers ("+"
// allowed before the digits); a part that is no such number, or that one version lacks, is 0.
// Negative, zero or positive as `a` is older, equal or newer than `b`.
int compare_versions(std::string_view a, std::string_view b);

// Fetches a URL; none when the request failed.
using FetchText = std::function<std::optional<std::string>(const std::string& url)>;

// Fetches the check URL and reads the reply; the release only when its version is newer than
// `version`. None when there is no newer release and on every failure (no fetch, unreadable
// reply, text after it). Writes nothing.
std::optional<AvailableRelease> request_update_check(std::string_view endpoint,
                                                     std::string_view product,
                                                     std::string_view version, std::string_view os,
                                                     std::string_view arch, const FetchText& fetch);

}  // namespace korvane::update_check
