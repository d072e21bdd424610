#pragma once
// The server's one outgoing HTTP(S) client. Each request gets a fresh libcurl handle with one
// allowed scheme, no redirects, signals left alone, certificate and host verification on, a
// time limit for the whole request and a body limit; the first Retry-After header is kept.
// Any status is a reply, 4xx and 5xx included. `KORVANE_OUTGOING_CA_FILE`, read once by
// `initialize_outgoing_http`, names the CA file of every HTTPS request. Blocking: callers run
// it on the blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::outgoing_http {

enum class Scheme : std::uint8_t { Https, Http };
enum class IpFamily : std::uint8_t { Any, V4Only, V6Only };

inline constexpr std::size_t kDefaultBodyLimit = 16384;

struct OutgoingRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is with POST or PUT
  Scheme scheme = Scheme::Https;    // the only scheme the URL may have
  std::chrono::milliseconds timeout{10000};
  std::size_t body_limit = kDefaultBodyLimit;
  IpFamily ip_family = IpFamily::Any;
};

struct OutgoingReply {
  int status = 0;
  std::string body;                        // valid UTF-8, at most the limit
  std::optional<std::string> retry_after;  // the first Retry-After value, trimmed
};

enum class OutgoingErrorKind : std::uint8_t {
  Refused,      // the URL does not have the request's scheme; nothing was sent
  Transport,    // no reply: connection, TLS, time-out
  BodyTooLarge, // a reply came whose body passed the limit
  NotText,      // a reply came whose body is not UTF-8
};

struct OutgoingError {
  OutgoingErrorKind kind = OutgoingErrorKind::Transport;
  std::string detail;  // the client's text for Transport
  int status = 0;      // the reply's status for BodyTooLarge and NotText
};

// Once, before the runtime starts its threads: the library's global state and the CA file.
void initialize_outgoing_http();
// The CA file every HTTPS request uses instead of the system's; none by default.
const std::optional<std::string>& outgoing_ca_file();

[[nodiscard]] std::expected<OutgoingReply, OutgoingError> send_outgoing_request(const OutgoingRequest& request);

// What sends a request: the real client, or a fake in tests.
class HttpSender {
 public:
  virtual ~HttpSender() = default;
  [[nodiscard]] virtual std::expected<OutgoingReply, OutgoingError> send(const OutgoingRequest& request) = 0;
};

class CurlHttpSender final : public HttpSender {
 public:
  std::expected<OutgoingReply, OutgoingError> send(const OutgoingRequest& request) override {
    return send_outgoing_request(request);
  }
};

}  // namespace korvane::outgoing_http
