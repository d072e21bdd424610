#pragma once
// The one MailTransport of the running server, over libcurl: a fresh handle per call, smtp://
// (STARTTLS required when asked) or smtps://, peer and host name verified (against the
// outgoing CA file when one is set), the connection time-out of the settings for the whole
// call. Stateless; every call blocks, so callers run it on the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/smtp/mail_transport.hpp"

namespace korvane::smtp_mail {

// The message as submitted: Date, From, To, a UTF-8 B-encoded Subject, MIME-Version, a UTF-8
// text/plain body in base64 lines of 76 characters, CR LF line ends. None when a header field
// would carry a line break.
std::optional<std::string> format_mail_message(const smtp_settings_store::MailMessage& message, std::int64_t unix_time);

// Whether the host can be put into the URL as it is: letters, digits, '.', '-' and '_', or an
// IPv6 address (written in brackets).
bool usable_smtp_host(std::string_view host);

std::shared_ptr<smtp_settings_store::MailTransport> curl_mail_transport();

}  // namespace korvane::smtp_mail
