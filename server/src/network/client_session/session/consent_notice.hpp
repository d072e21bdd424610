#pragma once
// The consent notice: when the server requires its terms to be accepted, an accepted login is
// followed by the terms as a private message from the login-notice sender, with the accept
// phrase put in, unless the user's acceptance is still valid. Sent once per login, after the
// login notice; the user's reply and what is blocked until it comes are command execution's.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "network/client_session/session/client_session.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::open_nap_session {

// The terms with every "{phrase}" replaced by the accept phrase (left to right; the inserted
// phrase is not searched again).
std::string render_consent_phrase(const open_nap_settings::ConsentSettings& consent);

// The consent settings as the consent store reads them.
login_consent::ConsentSettings consent_store_settings(const open_nap_settings::ConsentSettings& consent);

// The private message (205) of the notice, built like the login notice; none when the text is
// blank; an error text when it cannot be encoded or framed within the limit.
std::optional<std::expected<protocol::Bytes, std::string>> build_consent_notice_frame(std::string_view sender,
                                                                                     std::string_view text, bool utf8,
                                                                                     std::size_t max_payload);

// Whether the notice goes to a user in this consent state: no valid acceptance (1) or banned
// for wrong replies (3); an unreadable state sends it too.
bool consent_notice_due(const std::expected<login_consent::ConsentState, db::StoreError>& state);

// The consent step of an accepted login, with the settings snapshot of its login notice.
rt::Awaitable<SessionStep> send_consent_notice(SessionRecord& record, const open_nap_settings::ClientProtocolSettings& settings);

}  // namespace korvane::open_nap_session
