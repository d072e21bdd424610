#include "network/client_session/session/login_hand_off.hpp"

#include <utility>

#include "cp932.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "unicode_fold.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::open_nap_session {
namespace {

constexpr std::size_t kLoginNicknameCharacters = 32;

bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t cp = encoding::next_code_point(text, pos);
    if (cp < 32 || (cp >= 127 && cp <= 159)) return true;  // the invalid mark is negative
  }
  return false;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) (void)encoding::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

// LF, CR LF and a lone CR all become CR LF.
std::string with_crlf_breaks(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 8);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      out += "\r\n";
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else if (body[i] == '\n') {
      out += "\r\n";
    } else {
      out.push_back(body[i]);
    }
  }
  return out;
}

}  // namespace

SettingsSnapshotWithText snapshot_client_settings(const ClientSettingsHandle& handle) {
  open_nap_settings::RuntimeConfiguration current = handle.borrow();
  return SettingsSnapshotWithText{ClientSettingsSnapshot{std::move(current.settings)}, std::move(current.server_name)};
}

open_nap_settings::ClientProtocolSettings welcome_notice_settings(const ClientSettingsHandle& handle) {
  open_nap_settings::ClientProtocolSettings wanted;
  handle.read_in_place([&wanted](const open_nap_settings::RuntimeConfiguration& current) {
    wanted.login_notice_enabled = current.settings.login_notice_enabled;
    wanted.login_message_sender = current.settings.login_message_sender;
    wanted.login_notice_body = current.settings.login_notice_body;
    wanted.consent = current.settings.consent;
  });
  return wanted;
}

std::optional<LoginRecord> build_login_record(const std::array<std::uint8_t, 16>& login_id,
                                              std::chrono::system_clock::time_point login_time,
                                              const SocketAddress& peer, std::string nickname,
                                              std::optional<std::string> alias, std::string server_text) {
  if (server_text.empty() || has_control_character(nickname) || has_control_character(server_text)) {
    return std::nullopt;
  }
  const auto since_epoch = login_time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  LoginRecord record;
  record.nickname = std::move(nickname);
  record.server_text = std::move(server_text);
  record.alias = std::move(alias);
  record.login_seconds = seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
  record.login_nanoseconds = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
  record.peer_address = peer;
  record.peer_ip = peer.ip;
  record.local_address = peer;
  record.login_id = login_id;
  return record;
}

std::optional<std::string> login_nickname(std::string_view bytes, bool utf8) {
  std::string text;
  if (utf8) {
    if (!encoding::is_valid_utf8(bytes)) return std::nullopt;
    text.assign(bytes);
  } else {
    auto decoded = encoding::decode_cp932_text(bytes);
    if (!decoded) return std::nullopt;
    text = std::move(*decoded);
  }
  return first_characters(encoding::trim_unicode_space(text), kLoginNicknameCharacters);
}

std::expected<protocol::Bytes, std::string> build_notice_payload(std::string_view sender, std::string_view text,
                                                                 bool utf8) {
  const std::string joined = std::string(sender) + " " + with_crlf_breaks(text);
  auto payload = protocol::encode_wire_text(joined, utf8);
  if (!payload) return std::unexpected(std::string(encoding::message(payload.error())));
  return std::move(*payload);
}

std::optional<std::expected<protocol::Bytes, std::string>> build_login_notice_frame(
    const open_nap_settings::ClientProtocolSettings& settings, bool minimal_welcome, bool utf8,
    std::size_t max_payload) {
  if (!settings.login_notice_enabled || settings.login_notice_body.empty() || minimal_welcome) return std::nullopt;
  auto payload = build_notice_payload(settings.login_message_sender, settings.login_notice_body, utf8);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto frame = protocol::encode_frame_bytes(protocol::kPrivateMessageType, payload->view(), max_payload);
  if (!frame) return std::unexpected(frame.error().message());
  return std::expected<protocol::Bytes, std::string>(std::move(*frame));
}

}  // namespace korvane::open_nap_session
