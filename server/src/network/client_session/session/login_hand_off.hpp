#pragma once
// What the login hands to command execution and what comes back: the client settings snapshot,
// the login record, the login request that travels in the Login command (kind 0), and the login
// answer that command execution puts on the session's login-answer queue.

#include <array>
#include <atomic>
#include <expected>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "bytes.hpp"
#include "messages/login.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "network/client_session/lifecycle/session_exit_reason.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/watch.hpp"
#include "state/session_registry/declared_fingerprint.hpp"
#include "state/session_registry/session_entry.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/lifecycle/session_registration.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::shares {
class ShareSession;
}

namespace korvane::open_nap_session {

// The live client settings and server name as the settings control publishes them.
using ClientSettingsHandle = rt::watch::Receiver<open_nap_settings::RuntimeConfiguration>;

struct ClientSettingsSnapshot {
  open_nap_settings::ClientProtocolSettings settings;
};

struct SettingsSnapshotWithText {
  ClientSettingsSnapshot snapshot;
  std::string server_text;
};

SettingsSnapshotWithText snapshot_client_settings(const ClientSettingsHandle& handle);

// The settings the end of an accepted login reads (the login notice's switch, sender and body,
// and the consent settings) as they stand now; every other member keeps its default.
open_nap_settings::ClientProtocolSettings welcome_notice_settings(const ClientSettingsHandle& handle);

struct SocketAddress {
  boost::asio::ip::address ip;
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

struct LoginRecord {
  std::string nickname;
  std::string server_text;
  std::optional<std::string> alias;
  std::uint64_t login_seconds = 0;
  std::uint32_t login_nanoseconds = 0;
  SocketAddress peer_address;
  boost::asio::ip::address peer_ip;
  SocketAddress local_address;
  std::array<std::uint8_t, 16> login_id{};
};

// None when the nickname or the server text holds a control character (below 32, or 127 to
// 159) or the server text is empty. The local address is the peer's; the caller replaces it.
std::optional<LoginRecord> build_login_record(const std::array<std::uint8_t, 16>& login_id,
                                              std::chrono::system_clock::time_point login_time,
                                              const SocketAddress& peer, std::string nickname,
                                              std::optional<std::string> alias, std::string server_text);

// The login nickname from its wire bytes: strict UTF-8 or strict CP932 by the session's flag,
// Unicode white space trimmed at both ends, then the first 32 characters. None when the bytes
// do not decode.
std::optional<std::string> login_nickname(std::string_view bytes, bool utf8);

struct NcpLoginState {
  bool grant_9400 = false;
};

struct LoginAnswer;
using session_registry::FingerprintSlot;

struct LoginRequest {
  LoginRequest(session_registry::UserEgress e, rt::mpsc::Sender<LoginAnswer> answers)
      : egress(std::move(e)), answer_sender(std::move(answers)) {}

  std::optional<NcpLoginState> ncp;
  ClientSettingsSnapshot settings;
  LoginRecord record;
  std::chrono::steady_clock::time_point deadline;
  protocol::LoginRequest message;
  session_registry::UserEgress egress;  // its stop signal is the session's backpressure signal
  std::shared_ptr<ConnectionHandle> connection;
  rt::mpsc::Sender<LoginAnswer> answer_sender;
  std::array<std::uint8_t, 16> session_id{};
  bool utf8 = false;
  bool hash_command = false;
  bool capability_9320 = false;
  std::shared_ptr<FingerprintSlot> fingerprint;  // the slot of a client granted 9205
};

// The logged-in user's identity as the login installs it.
struct SessionIdentity {
  std::string nickname;
  bool minimal_welcome = false;
};

// Every item a run of encoded frames.
struct WelcomeItems {
  std::vector<protocol::Bytes> first;
  std::vector<protocol::Bytes> second;
  std::vector<protocol::Bytes> third;
  std::vector<std::vector<protocol::Bytes>> further;
  std::optional<std::vector<protocol::Bytes>> trailing;
};

struct LoginAccepted {
  // The registry hold; none when the login registered nothing.
  std::unique_ptr<session_registry::SessionRegistration> registration;
  session_registry::OpenFlag queue_open;
  std::shared_ptr<const SessionIdentity> identity;
  std::uint64_t channel_list_word = ~std::uint64_t{0};  // all ones: none
  std::shared_ptr<shares::ShareSession> share_session;
  WelcomeItems welcome;
};

struct LoginAnswer {
  enum class Kind : std::uint8_t { Accepted, Refused, RefusedWithReply };
  Kind kind = Kind::Refused;
  RegisteredLoginRejection rejection = RegisteredLoginRejection::Infrastructure;
  std::optional<protocol::Bytes> reply;  // RefusedWithReply
  std::optional<LoginAccepted> accepted;   // Accepted
};

// The payload of a notice (the login notice, the consent notice): the sender, a blank and the
// text with every line break (LF, CR LF, a lone CR) written as CR LF, in the session's wire
// text; an error text when it cannot be encoded.
std::expected<protocol::Bytes, std::string> build_notice_payload(std::string_view sender, std::string_view text,
                                                                 bool utf8);

// The private message (205) of the login notice: the sender, a blank and the body with every
// line break written as CR LF, in the session's wire text. None when disabled, empty or for a
// minimal welcome; an error text when it cannot be encoded or framed.
std::optional<std::expected<protocol::Bytes, std::string>> build_login_notice_frame(
    const open_nap_settings::ClientProtocolSettings& settings, bool minimal_welcome, bool utf8,
    std::size_t max_payload);

}  // namespace korvane::open_nap_session
