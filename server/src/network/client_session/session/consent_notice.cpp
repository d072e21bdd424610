#include "network/client_session/session/consent_notice.hpp"

#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "unicode_fold.hpp"

namespace korvane::open_nap_session {
namespace {

constexpr std::string_view kConsentPlaceholder = "{phrase}";

// The read of the user's consent state, for the blocking pool.
std::function<std::expected<login_consent::ConsentState, db::StoreError>()> consent_state_job(
    std::shared_ptr<const login_consent::ConsentStore> store, login_consent::ConsentSettings settings,
    std::string nickname) {
  return [store = std::move(store), settings = std::move(settings), nickname = std::move(nickname)] {
    return login_consent::load_login_consent_state(*store, settings, nickname, login_consent::consent_now());
  };
}

}  // namespace

login_consent::ConsentSettings consent_store_settings(const open_nap_settings::ConsentSettings& consent) {
  login_consent::ConsentSettings settings;
  settings.enabled = consent.enabled;
  settings.accept_phrase = consent.accept_phrase;
  settings.retention_days = consent.retention_days;
  settings.mistype_ban_enabled = consent.mistype_ban_enabled;
  settings.mistype_ban_attempts = consent.mistype_ban_attempts;
  settings.mistype_ban_hours = consent.mistype_ban_hours;
  return settings;
}

std::string render_consent_phrase(const open_nap_settings::ConsentSettings& consent) {
  const std::string_view body = consent.body;
  std::string rendered;
  rendered.reserve(body.size());
  std::size_t from = 0;
  for (auto at = body.find(kConsentPlaceholder); at != std::string_view::npos;
       at = body.find(kConsentPlaceholder, from)) {
    rendered.append(body.substr(from, at - from));
    rendered.append(consent.accept_phrase);
    from = at + kConsentPlaceholder.size();
  }
  rendered.append(body.substr(from));
  return rendered;
}

std::optional<std::expected<protocol::Bytes, std::string>> build_consent_notice_frame(std::string_view sender,
                                                                                     std::string_view text, bool utf8,
                                                                                     std::size_t max_payload) {
  if (encoding::trim_unicode_space(text).empty()) return std::nullopt;
  auto payload = build_notice_payload(sender, text, utf8);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto frame = protocol::encode_frame_bytes(protocol::kPrivateMessageType, payload->view(), max_payload);
  if (!frame) return std::unexpected(frame.error().message());
  return std::expected<protocol::Bytes, std::string>(std::move(*frame));
}

bool consent_notice_due(const std::expected<login_consent::ConsentState, db::StoreError>& state) {
  if (!state) return true;
  return (static_cast<unsigned>(*state) & 1U) != 0;
}

rt::Awaitable<SessionStep> send_consent_notice(SessionRecord& record, const open_nap_settings::ClientProtocolSettings& settings) {
  const open_nap_settings::ConsentSettings& consent = settings.consent;
  if (!consent.enabled) co_return std::nullopt;
  if (record.connection.consent_store && record.identity) {
    // A named job: a lambda made inside the co_await expression miscompiles with g++ 12.
    auto job = consent_state_job(record.connection.consent_store, consent_store_settings(consent),
                                 record.identity->nickname);
    auto state = co_await rt::run_blocking(std::move(job));
    if (!state) {
      write_session_line(record.end_steps().write_line,
                         fmt::format("KORVANE_CONSENT_NOTICE_DEGRADED {} error_id=state-unreadable", session_log_context(record)));
    }
    if (!consent_notice_due(state)) co_return std::nullopt;
  }
  auto frame = build_consent_notice_frame(settings.login_message_sender, render_consent_phrase(consent), record.utf8,
                                          record.connection.max_payload);
  if (!frame) co_return std::nullopt;
  if (!*frame) {
    write_session_line(record.end_steps().write_line,
                       fmt::format("KORVANE_CONSENT_NOTICE_DEGRADED {} error_id=optional-frame-skipped error={}",
                                   session_log_context(record), frame->error()));
    co_return std::nullopt;
  }
  // Built by push_back: a braced list in a coroutine miscompiles with g++ 12.
  std::vector<protocol::Bytes> frames;
  frames.push_back(std::move(**frame));
  co_return co_await write_session_frames(record, frames);
}

}  // namespace korvane::open_nap_session
