#include "network/smtp_mail/curl_mail_transport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "base64.hpp"
#include "network/outgoing_http/outgoing_http.hpp"

namespace korvane::smtp_mail {
namespace {

using smtp_settings_store::MailMessage;
using smtp_settings_store::SmtpAuthMode;
using smtp_settings_store::SmtpOutcome;
using smtp_settings_store::SmtpTransportSecurity;
using smtp_settings_store::SmtpTransportSettings;

constexpr std::size_t kBase64LineLength = 76;

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string rfc5322_date(std::int64_t unix_time) {
  const std::time_t when = static_cast<std::time_t>(unix_time);
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", kDays[parts.tm_wday % 7], parts.tm_mday,
                     kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// The upload side of one message.
struct Upload {
  std::string_view text;
  std::size_t sent = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* target) {
  auto* upload = static_cast<Upload*>(target);
  const std::size_t room = size * count;
  const std::size_t left = upload->text.size() - upload->sent;
  const std::size_t n = left < room ? left : room;
  std::memcpy(buffer, upload->text.data() + upload->sent, n);
  upload->sent += n;
  return n;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* recipients = nullptr;
  ~CurlHandle() {
    if (recipients != nullptr) curl_slist_free_all(recipients);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

std::string smtp_url(const SmtpTransportSettings& settings) {
  const bool implicit = settings.transport_security == SmtpTransportSecurity::ImplicitTls;
  const bool literal_v6 = settings.host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", implicit ? "smtps" : "smtp", literal_v6 ? "[" : "", settings.host,
                     literal_v6 ? "]" : "", settings.port);
}

// The options every call shares; false when one of them is refused.
bool configure(CURL* handle, const std::string& url, const SmtpTransportSettings& settings,
               const std::optional<protocol::SecretBytes>& password, std::string& username_text,
               std::string& password_text) {
  const long use_ssl =
      settings.transport_security == SmtpTransportSecurity::None ? CURLUSESSL_NONE : CURLUSESSL_ALL;
  const long seconds = static_cast<long>(settings.connection_timeout.count());
  std::vector<CURLcode> codes = {
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps"),
      curl_easy_setopt(handle, CURLOPT_USE_SSL, use_ssl),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(handle, CURLOPT_TIMEOUT, seconds),
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, seconds),
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),  // other threads own the signals
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard),
  };
  if (const auto& ca_file = outgoing_http::outgoing_ca_file()) {
    codes.push_back(curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file->c_str()));
  }
  if (settings.auth_mode == SmtpAuthMode::UsernamePassword && password) {
    username_text = settings.username;
    password_text = std::string(password->expose().view());
    codes.push_back(curl_easy_setopt(handle, CURLOPT_USERNAME, username_text.c_str()));
    codes.push_back(curl_easy_setopt(handle, CURLOPT_PASSWORD, password_text.c_str()));
  }
  for (const CURLcode code : codes) {
    if (code != CURLE_OK) return false;
  }
  return true;
}

SmtpOutcome classify(CURL* handle, CURLcode result, bool credentials) {
  if (result == CURLE_OK) return SmtpOutcome::Success;
  if (result == CURLE_LOGIN_DENIED) return SmtpOutcome::AuthenticationRejected;
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 400 && code <= 499) return SmtpOutcome::Refused;
  if (code >= 500 && code <= 599) return credentials ? SmtpOutcome::AuthenticationRejected : SmtpOutcome::Refused;
  return SmtpOutcome::Unreachable;
}

// Overwrites a copy of a secret before it is dropped.
void wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

class CurlMailTransport final : public smtp_settings_store::MailTransport {
 public:
  SmtpOutcome test_connection(const SmtpTransportSettings& settings,
                              const std::optional<protocol::SecretBytes>& password) override {
    return perform(settings, password, nullptr);
  }

  SmtpOutcome send_message(const SmtpTransportSettings& settings, const std::optional<protocol::SecretBytes>& password,
                           const MailMessage& message) override {
    return perform(settings, password, &message);
  }

 private:
  static SmtpOutcome perform(const SmtpTransportSettings& settings, const std::optional<protocol::SecretBytes>& password,
                             const MailMessage* message) {
    outgoing_http::initialize_outgoing_http();
    if (message != nullptr && (has_line_break(message->sender) || has_line_break(message->recipient))) {
      return SmtpOutcome::Incomplete;
    }
    if (!usable_smtp_host(settings.host)) return SmtpOutcome::Unreachable;
    std::optional<std::string> text;
    if (message != nullptr) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      text = format_mail_message(*message, std::chrono::duration_cast<std::chrono::seconds>(now).count());
      if (!text) return SmtpOutcome::Refused;
    }
    CurlHandle curl;
    if (curl.handle == nullptr) return SmtpOutcome::Unreachable;
    const std::string url = smtp_url(settings);
    std::string username_text;
    std::string password_text;
    const bool configured = configure(curl.handle, url, settings, password, username_text, password_text);
    const bool credentials = !password_text.empty() || (password && settings.auth_mode == SmtpAuthMode::UsernamePassword);
    Upload upload;
    const std::string sender = message != nullptr ? "<" + message->sender + ">" : std::string();
    bool ready = configured;
    if (ready && message != nullptr) {
      upload.text = *text;
      curl.recipients = curl_slist_append(nullptr, ("<" + message->recipient + ">").c_str());
      ready = curl.recipients != nullptr &&
              curl_easy_setopt(curl.handle, CURLOPT_MAIL_FROM, sender.c_str()) == CURLE_OK &&
              curl_easy_setopt(curl.handle, CURLOPT_MAIL_RCPT, curl.recipients) == CURLE_OK &&
              curl_easy_setopt(curl.handle, CURLOPT_READFUNCTION, read_upload) == CURLE_OK &&
              curl_easy_setopt(curl.handle, CURLOPT_READDATA, &upload) == CURLE_OK &&
              curl_easy_setopt(curl.handle, CURLOPT_UPLOAD, 1L) == CURLE_OK;
    } else if (ready) {
      // No recipient and no upload: the session runs the one command and closes.
      ready = curl_easy_setopt(curl.handle, CURLOPT_CUSTOMREQUEST, "NOOP") == CURLE_OK;
    }
    SmtpOutcome outcome = SmtpOutcome::Unreachable;
    if (ready) outcome = classify(curl.handle, curl_easy_perform(curl.handle), credentials);
    wipe(password_text);
    if (text) wipe(*text);
    return outcome;
  }
};

}  // namespace

bool usable_smtp_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.find(':') != std::string_view::npos) {
    const std::string copy(host);
    in6_addr address{};
    return ::inet_pton(AF_INET6, copy.c_str(), &address) == 1;
  }
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> format_mail_message(const MailMessage& message, std::int64_t unix_time) {
  if (has_line_break(message.sender) || has_line_break(message.recipient)) return std::nullopt;
  std::string text;
  text += "Date: " + rfc5322_date(unix_time) + "\r\n";
  text += "From: <" + message.sender + ">\r\n";
  text += "To: <" + message.recipient + ">\r\n";
  text += "Subject: =?UTF-8?B?" + encoding::encode_base64(message.subject) + "?=\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=UTF-8\r\n";
  text += "Content-Transfer-Encoding: base64\r\n";
  text += "\r\n";
  std::string body = encoding::encode_base64(message.body.expose().view());
  for (std::size_t at = 0; at < body.size(); at += kBase64LineLength) {
    text.append(body, at, kBase64LineLength);
    text += "\r\n";
  }
  wipe(body);
  return text;
}

std::shared_ptr<smtp_settings_store::MailTransport> curl_mail_transport() {
  return std::make_shared<CurlMailTransport>();
}

}  // namespace korvane::smtp_mail
