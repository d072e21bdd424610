#include "network/update_check/update_check_fetch.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "settings/documents/version_banner.hpp"
#include "utf8.hpp"

namespace korvane::update_check {
namespace {

constexpr std::string_view kHttpsPrefix = "https://";
constexpr long kMaxRedirects = 5;

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Body {
  std::string text;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<Body*>(target);
  const std::size_t length = size * count;
  if (length > kMaxUpdateReplyBytes - body->text.size()) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->text.append(data, length);
  return length;
}

void write_line(std::ostream& diagnostics, std::string line) {
  line.push_back('\n');
  diagnostics.write(line.data(), static_cast<std::streamsize>(line.size()));
  diagnostics.flush();
}

// Sets every option; the first refusal (an option this libcurl lacks) is returned.
CURLcode configure(CURL* handle, const std::string& url, Body& body, char* error_text) {
  const CURLcode codes[] = {
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text),
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"),
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kUpdateCheckTimeoutMillis),
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),  // other threads own the signals
      curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L),
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L),
      curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(kMaxUpdateReplyBytes)),
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body),
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body),
  };
  for (const CURLcode code : codes) {
    if (code != CURLE_OK) return code;
  }
  return CURLE_OK;
}

}  // namespace

std::optional<std::string> fetch_update_document(std::string_view url, std::ostream& diagnostics) {
  if (url.size() < kHttpsPrefix.size() || !url.starts_with(kHttpsPrefix)) {
    write_line(diagnostics, "KORVANE_UPDATE_CHECK_REJECTED not-https");
    return std::nullopt;
  }
  static std::once_flag initialized;
  std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
  if (!handle) {
    write_line(diagnostics, "KORVANE_UPDATE_CHECK_DEGRADED error=" +
                                std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    return std::nullopt;
  }
  char error_text[CURL_ERROR_SIZE] = {};
  Body body;
  const std::string owned_url(url);
  CURLcode result = owned_url.find('\0') != std::string::npos
                        ? CURLE_URL_MALFORMAT
                        : configure(handle.get(), owned_url, body, error_text);
  if (result == CURLE_OK) result = curl_easy_perform(handle.get());
  if (result != CURLE_OK) {
    if (body.too_large || result == CURLE_FILESIZE_EXCEEDED) return std::nullopt;
    const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    write_line(diagnostics, "KORVANE_UPDATE_CHECK_DEGRADED error=" + reason);
    return std::nullopt;
  }
  if (!encoding::is_valid_utf8(body.text)) return std::nullopt;
  return std::move(body.text);
}

std::optional<AvailableRelease> check_for_update(std::string_view endpoint) {
  return request_update_check(endpoint, kUpdateCheckProduct, open_nap_settings::PRODUCT_VERSION,
                              kUpdateCheckOs, kUpdateCheckArch,
                              [](const std::string& url) { return fetch_update_document(url); });
}

}  // namespace korvane::update_check
