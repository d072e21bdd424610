#pragma once
// DynvaleError: the one error of the Dynvale client and link, its diagnostic text form, and the
// reading of a service reply that a request step does not accept as success. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "network/dynvale_link/client/service_reply.hpp"

namespace korvane::dynvale_client {

enum class DynvaleErrorKind : std::uint8_t {
  Invalid,         // input refused before anything was sent
  NotLinked,       // no account (or no hosts where one is needed)
  BadCredentials,  // the service answered 401
  Rejected,        // 400, 409 or 422; `code` holds the service's code or "bad_request"
  RateLimited,     // 429; `retry_after` from the reply
  Unavailable,     // 503; `code` holds the reason or "maintenance", and `retry_after`
  Unreachable,     // no usable reply
  Unexpected,      // any other status, or a success reply that could not be used
  Storage,         // the stored state, the application key, sealing or opening failed
};

struct DynvaleError {
  DynvaleErrorKind kind = DynvaleErrorKind::Unexpected;
  std::string code;
  std::optional<std::uint64_t> retry_after;

  DynvaleError() = default;
  DynvaleError(DynvaleErrorKind k) : kind(k) {}  // NOLINT(google-explicit-constructor)
  DynvaleError(DynvaleErrorKind k, std::string c, std::optional<std::uint64_t> seconds = std::nullopt)
      : kind(k), code(std::move(c)), retry_after(seconds) {}

  // `Unreachable`, `Rejected("label_taken")`, `RateLimited(Some(120))`, `RateLimited(None)`,
  // `Unavailable("maintenance", None)`.
  std::string text() const;
  friend bool operator==(const DynvaleError&, const DynvaleError&) = default;
};

std::string_view variant_name(DynvaleErrorKind kind);

// The `error` code of an error body: an object with `error` exactly once as a text (other
// members skipped) or a one-element array of a text; the code 1 to 40 characters of a-z and "_".
[[nodiscard]] std::optional<std::string> parse_service_error_code(std::string_view body);

// The error a reply (or its absence) stands for: none Unreachable; 400, 409, 422 Rejected; 401
// BadCredentials; 429 RateLimited; 503 Unavailable; anything else Unexpected.
[[nodiscard]] DynvaleError service_error_from_reply(const std::optional<ServiceReply>& reply);

}  // namespace korvane::dynvale_client
