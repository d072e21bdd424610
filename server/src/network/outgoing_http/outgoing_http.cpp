#include "network/outgoing_http/outgoing_http.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "utf8.hpp"

namespace korvane::outgoing_http {
namespace {

constexpr std::string_view kCaFileVariable = "KORVANE_OUTGOING_CA_FILE";
constexpr std::string_view kRetryAfter = "retry-after";

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Received {
  std::size_t limit = 0;
  std::string body;
  bool too_large = false;
  std::optional<std::string> retry_after;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* received = static_cast<Received*>(target);
  const std::size_t length = size * count;
  if (length > received->limit - received->body.size()) {
    received->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  received->body.append(data, length);
  return length;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_retry_after(std::string_view name) {
  if (name.size() != kRetryAfter.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kRetryAfter[i]) return false;
  }
  return true;
}

std::size_t read_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto* received = static_cast<Received*>(target);
  const std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (!received->retry_after && colon != std::string_view::npos && is_retry_after(line.substr(0, colon))) {
    received->retry_after = std::string(trim(line.substr(colon + 1)));
  }
  return size * count;
}

std::optional<std::string> ca_file_from_environment() {
  const char* value = std::getenv(std::string(kCaFileVariable).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::once_flag initialized;

void initialize_once() {
  std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sets every option; the first refusal (an option this libcurl lacks) is returned.
CURLcode configure(CURL* handle, const OutgoingRequest& request, curl_slist* headers, Received& received,
                   char* error_text) {
  const char* protocol = request.scheme == Scheme::Https ? "https" : "http";
  const long resolve = request.ip_family == IpFamily::V4Only   ? CURL_IPRESOLVE_V4
                       : request.ip_family == IpFamily::V6Only ? CURL_IPRESOLVE_V6
                                                               : CURL_IPRESOLVE_WHATEVER;
  std::vector<CURLcode> codes = {
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text),
      curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()),
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocol),
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())),
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),  // other threads own the signals
      curl_easy_setopt(handle, CURLOPT_IPRESOLVE, resolve),
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()),
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers),
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body),
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received),
      curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, read_header),
      curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received),
  };
  if (request.body) {
    codes.push_back(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data()));
    codes.push_back(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
  } else if (request.method == "GET") {
    codes.push_back(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  }
  if (request.scheme == Scheme::Https && outgoing_ca_file()) {
    codes.push_back(curl_easy_setopt(handle, CURLOPT_CAINFO, outgoing_ca_file()->c_str()));
  }
  for (const CURLcode code : codes) {
    if (code != CURLE_OK) return code;
  }
  return CURLE_OK;
}

bool has_scheme(std::string_view url, Scheme scheme) {
  return url.starts_with(scheme == Scheme::Https ? "https://" : "http://");
}

bool holds_control(std::string_view text) {
  for (const char c : text) {
    if (c == '\0' || c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

const std::optional<std::string>& outgoing_ca_file() {
  static const std::optional<std::string> file = ca_file_from_environment();
  return file;
}

void initialize_outgoing_http() {
  initialize_once();
  (void)outgoing_ca_file();
}

std::expected<OutgoingReply, OutgoingError> send_outgoing_request(const OutgoingRequest& request) {
  if (!has_scheme(request.url, request.scheme) || holds_control(request.url)) {
    return std::unexpected(OutgoingError{OutgoingErrorKind::Refused, "scheme"});
  }
  initialize_once();
  const std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
  if (!handle) return std::unexpected(OutgoingError{OutgoingErrorKind::Transport, curl_easy_strerror(CURLE_FAILED_INIT)});
  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (holds_control(name) || holds_control(value)) {
      curl_slist_free_all(raw_headers);
      return std::unexpected(OutgoingError{OutgoingErrorKind::Refused, "header"});
    }
    raw_headers = curl_slist_append(raw_headers, (name + ": " + value).c_str());
  }
  // A body goes at once: a gateway need not know "100-continue".
  if (request.body) raw_headers = curl_slist_append(raw_headers, "Expect:");
  const std::unique_ptr<curl_slist, HeaderListCleanup> headers(raw_headers);
  char error_text[CURL_ERROR_SIZE] = {};
  Received received;
  received.limit = request.body_limit;
  CURLcode result = configure(handle.get(), request, headers.get(), received, error_text);
  if (result == CURLE_OK) result = curl_easy_perform(handle.get());
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (received.too_large) {
    return std::unexpected(OutgoingError{OutgoingErrorKind::BodyTooLarge, {}, static_cast<int>(status)});
  }
  if (result != CURLE_OK) {
    const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    return std::unexpected(OutgoingError{OutgoingErrorKind::Transport, reason});
  }
  if (!encoding::is_valid_utf8(received.body)) {
    return std::unexpected(OutgoingError{OutgoingErrorKind::NotText, {}, static_cast<int>(status)});
  }
  return OutgoingReply{static_cast<int>(status), std::move(received.body), std::move(received.retry_after)};
}

}  // namespace korvane::outgoing_http
