#include "commands/transfers/transfer_frames.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "messages/ncp/ncp_texts.hpp"
#include "messages/transfers/transfer.hpp"
#include "state/session_registry/declared_fingerprint.hpp"
#include "app/serve_support/wire_text_conversion.hpp"
#include "wire_text.hpp"

namespace korvane::p2p_transfer {

std::string_view transfer_kind_name(TransferRequestKind kind) {
  switch (kind) {
    case TransferRequestKind::Download: return "Download";
    case TransferRequestKind::DownloadFirewall: return "DownloadFirewall";
    case TransferRequestKind::UploadAccepted: return "UploadAccepted";
    case TransferRequestKind::UploadFailed: return "UploadFailed";
  }
  return "Download";
}

bool is_download_kind(TransferRequestKind kind) {
  return kind == TransferRequestKind::Download || kind == TransferRequestKind::DownloadFirewall;
}

std::uint16_t transfer_kind_message_type(TransferRequestKind kind) {
  return protocol::transfer_message_type(static_cast<protocol::TransferKind>(kind));
}

std::optional<ExtensionState> extension_state_of(const session_registry::CommittedSession& session) {
  if (!session.login_attachment) return std::nullopt;
  return ExtensionState{session.login_attachment->value,
                        std::static_pointer_cast<session_registry::FingerprintSlot>(session.login_attachment->handle)};
}

session_registry::LoginAttachment extension_attachment(bool grant_9400,
                                                       std::shared_ptr<session_registry::FingerprintSlot> declared) {
  return session_registry::LoginAttachment{std::move(declared), grant_9400 ? 1u : 0u};
}

std::optional<protocol::WireMessage> build_relayed_transfer_frame(const TransferSender& sender,
                                                                  const RelayedTransfer& request, bool recipient_utf8) {
  const auto name = protocol::encode_client_text_owned(sender.name, recipient_utf8);
  const auto file = protocol::encode_client_text_owned(request.file_name, recipient_utf8);
  if (!name || !file) return std::nullopt;
  const protocol::TransferAddress address{*name, sender.address, sender.data_port, *file, kChecksumPlaceholder,
                                          sender.speed};
  switch (request.kind) {
    case TransferRequestKind::Download:
      return protocol::encode_upload_request(*name, *file, sender.speed);
    case TransferRequestKind::DownloadFirewall:
      return protocol::encode_alternate_download_ack(address);
    case TransferRequestKind::UploadAccepted:
      return protocol::encode_download_ack(address);
    case TransferRequestKind::UploadFailed: {
      const auto tail = serve_support::transcode_wire_text(request.tail, sender.utf8, recipient_utf8);
      if (!tail) return std::nullopt;
      return protocol::encode_upload_accept_failed(std::string_view(*name), *tail);
    }
  }
  return std::nullopt;
}

std::vector<protocol::WireMessage> build_peer_capability_frames(const std::optional<ExtensionState>& recipient,
                                                                const std::optional<ExtensionState>& peer,
                                                                std::string_view peer_name) {
  std::vector<protocol::WireMessage> frames;
  if (!recipient || !peer) return frames;
  const std::uint32_t common = recipient->capabilities & peer->capabilities;
  std::vector<std::uint16_t> shared;
  for (std::size_t bit = 0; bit < kExtensionMessageTable.size(); ++bit) {
    if ((common >> bit) & 1u) shared.push_back(kExtensionMessageTable[bit]);
  }
  if (shared.empty()) return frames;
  frames.push_back({kPeerCapabilityType, protocol::Bytes::from_string(protocol::format_name_and_types(peer_name, shared))});
  if (!recipient->declared || !peer->declared) return frames;
  session_registry::FingerprintValue value;
  {
    std::lock_guard lock(peer->declared->lock);
    value = peer->declared->value;
  }
  const bool shares_9400 = std::find(shared.begin(), shared.end(), std::uint16_t{9400}) != shared.end();
  if (value.declared && shares_9400) {
    frames.push_back(
        {kPeerDeclaredValueType, protocol::Bytes::from_string(protocol::format_name_and_root(peer_name, value.digest))});
  }
  return frames;
}

}  // namespace korvane::p2p_transfer
