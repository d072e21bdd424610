#pragma once
// What a relayed transfer message becomes for the user it reaches: the frame of the recipient's
// client (607, 501, 204 or 609) in the recipient's encoding, and the extension frames (9204,
// 9206) that tell two extension clients what they have in common. Pure, apart from the read of a
// peer's declared value under its slot's lock; every failure is an absent result and callers log.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "state/session_registry/session_entry.hpp"
#include "wire_message.hpp"

namespace korvane::session_registry {
struct FingerprintSlot;
}

namespace korvane::p2p_transfer {

// The four client messages of a transfer, in message order: 203, 500, 608, 609.
enum class TransferRequestKind : std::uint8_t { Download = 0, DownloadFirewall = 1, UploadAccepted = 2, UploadFailed = 3 };

// "Download", "DownloadFirewall", "UploadAccepted", "UploadFailed", as diagnostics print them.
std::string_view transfer_kind_name(TransferRequestKind kind);
// 203 and 500: the downloader asks.
bool is_download_kind(TransferRequestKind kind);
std::uint16_t transfer_kind_message_type(TransferRequestKind kind);

// The server never knows a file's checksum: every 204 and 501 it builds carries this in its place.
inline constexpr std::string_view kChecksumPlaceholder = "00000000000000000000000000000000";

// The extension numbers a capability bit stands for, bit 0 first.
inline constexpr std::array<std::uint16_t, 1> kExtensionMessageTable{9400};
inline constexpr std::uint16_t kPeerCapabilityType = 9204;
inline constexpr std::uint16_t kPeerDeclaredValueType = 9206;

// A session's client-extension state: the capability mask and the slot of the value the client
// declared (none when the client may not declare one).
struct ExtensionState {
  std::uint32_t capabilities = 0;
  std::shared_ptr<session_registry::FingerprintSlot> declared;
};

// The state the login attached to a session; none for a client that negotiated no extensions.
std::optional<ExtensionState> extension_state_of(const session_registry::CommittedSession& session);
// The attachment a login makes of a client's extension state.
session_registry::LoginAttachment extension_attachment(bool grant_9400,
                                                       std::shared_ptr<session_registry::FingerprintSlot> declared);

// The user whose message is relayed, as the recipient's frame shows him.
struct TransferSender {
  std::string_view name;      // display name
  std::uint32_t address = 0;  // IPv4 as an unsigned number, 0 when unknown
  std::uint16_t data_port = 0;
  std::uint8_t speed = 0;
  bool utf8 = false;  // the encoding of `tail`
};

struct RelayedTransfer {
  TransferRequestKind kind = TransferRequestKind::Download;
  std::string_view file_name;  // decoded text
  std::string_view tail;       // the received bytes from the file name on, in the sender's encoding
};

// 607 (name "file" speed), 501 and 204 (name address port "file" checksum speed) or 609 (name
// "tail", the tail re-encoded for the recipient). None when the name, the file name or the tail
// has no form in the recipient's encoding.
std::optional<protocol::WireMessage> build_relayed_transfer_frame(const TransferSender& sender,
                                                                  const RelayedTransfer& request, bool recipient_utf8);

// 9204 (the peer's name and the extension numbers both sides have) and, when the peer declared a
// value and both have 9400, 9206 (the name and the value in hex). Nothing when either side has no
// extension state or they share no capability. `peer_name` is already in the recipient's encoding.
std::vector<protocol::WireMessage> build_peer_capability_frames(const std::optional<ExtensionState>& recipient,
                                                                const std::optional<ExtensionState>& peer,
                                                                std::string_view peer_name);

}  // namespace korvane::p2p_transfer
