#include "commands/transfers/transfer_frames.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/text/renderers/share_renderers.hpp"
#include "state/session_registry/declared_fingerprint.hpp"

namespace korvane::p2p_transfer {
namespace transfer_frames_test {

using K = TransferRequestKind;
using protocol_text::ProtocolLocale;

// "日本" in CP932 and in UTF-8.
const std::string kNihonCp932 = "\x93\xfa\x96\x7b";
const std::string kNihonUtf8 = "\xe6\x97\xa5\xe6\x9c\xac";

std::string payload_of(const std::optional<protocol::WireMessage>& message) {
  return message ? std::string(message->payload.view()) : std::string("-");
}

// The kinds as the relay's diagnostic lines print them, in message order.
TEST(TransferRequestKind, NamesAndMessageTypes) {
  const struct {
    TransferRequestKind kind;
    std::string_view name;
    std::uint16_t type;
  } kinds[] = {
      {TransferRequestKind::Download, "Download", 203},
      {TransferRequestKind::DownloadFirewall, "DownloadFirewall", 500},
      {TransferRequestKind::UploadAccepted, "UploadAccepted", 608},
      {TransferRequestKind::UploadFailed, "UploadFailed", 609},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(transfer_kind_name(k.kind), k.name);
    EXPECT_EQ(transfer_kind_message_type(k.kind), k.type) << k.name;
  }
}

TEST(RelayedTransferFrame, KindsAndEncodings) {
  const TransferSender alice{"alice", 16909060, 6699, 3, false};
  struct Case {
    K kind;
    std::string file_name;
    std::string tail;
    bool sender_utf8;
    bool recipient_utf8;
    std::uint16_t type;
    std::string payload;  // "-": no frame
  };
  const std::vector<Case> cases = {
      {K::Download, "a b.mp3", "\"a b.mp3\"", false, false, 607, "alice \"a b.mp3\" 3"},
      {K::DownloadFirewall, "x.mp3", "x.mp3", false, false, 501,
       "alice 16909060 6699 \"x.mp3\" 00000000000000000000000000000000 3"},
      {K::UploadAccepted, "x.mp3", "x.mp3", false, false, 204,
       "alice 16909060 6699 \"x.mp3\" 00000000000000000000000000000000 3"},
      // The 609's tail is re-encoded from the sender's CP932 for a UTF-8 recipient.
      {K::UploadFailed, "x", kNihonCp932, false, true, 609, "alice \"" + kNihonUtf8 + "\""},
      {K::UploadFailed, "x", kNihonUtf8, true, false, 609, "alice \"" + kNihonCp932 + "\""},
      // A file name CP932 cannot hold, for a CP932 recipient: no frame; for UTF-8 it goes.
      {K::Download, "\xf0\x9f\x8e\xb5.mp3", "", true, false, 607, "-"},
      {K::Download, "\xf0\x9f\x8e\xb5.mp3", "", true, true, 607, "alice \"\xf0\x9f\x8e\xb5.mp3\" 3"},
      // A tail that is not valid in the sender's encoding cannot be re-encoded.
      {K::UploadFailed, "x", "\x81", false, true, 609, "-"},
  };
  for (const Case& c : cases) {
    TransferSender sender = alice;
    sender.utf8 = c.sender_utf8;
    const auto frame = build_relayed_transfer_frame(sender, {c.kind, c.file_name, c.tail}, c.recipient_utf8);
    EXPECT_EQ(payload_of(frame), c.payload) << transfer_kind_name(c.kind) << " " << c.file_name;
    if (frame) {
      EXPECT_EQ(frame->type, c.type);
    }
  }
}

TEST(PeerCapabilityFrames, CommonCapabilitiesAndDeclaredValue) {
  auto declared = std::make_shared<session_registry::FingerprintSlot>();
  declared->value.declared = true;
  declared->value.digest.fill(0xab);
  const ExtensionState with_value{1, declared};
  const ExtensionState without_value{1, std::make_shared<session_registry::FingerprintSlot>()};
  const ExtensionState no_slot{1, nullptr};
  const ExtensionState no_bit{0, declared};
  struct Case {
    const char* what;
    std::optional<ExtensionState> recipient;
    std::optional<ExtensionState> peer;
    std::vector<std::string> payloads;
  };
  std::string value_line = "bob ";
  for (int i = 0; i < 32; ++i) value_line += "ab";
  const std::vector<Case> cases = {
      {"both with the bit, peer declared", without_value, with_value, {"bob 9400", value_line}},
      {"peer without a declared value", with_value, without_value, {"bob 9400"}},
      {"recipient without a slot", no_slot, with_value, {"bob 9400"}},
      {"recipient without the bit", no_bit, with_value, {}},
      {"peer without the bit", with_value, no_bit, {}},
      {"recipient without extensions", std::nullopt, with_value, {}},
      {"peer without extensions", with_value, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto frames = build_peer_capability_frames(c.recipient, c.peer, "bob");
    std::vector<std::string> payloads;
    for (const auto& frame : frames) payloads.emplace_back(frame.payload.view());
    EXPECT_EQ(payloads, c.payloads) << c.what;
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].type, i == 0 ? 9204 : 9206);
  }
}

TEST(TransferRefusalTexts, FirewallFlagSwitchesTheKey) {
  // The English texts agree, the Japanese ones do not.
  EXPECT_EQ(protocol_text::render_point_download_refused_text(ProtocolLocale::En, true, 7, false),
            protocol_text::render_point_download_refused_text(ProtocolLocale::En, true, 7, true));
  EXPECT_NE(protocol_text::render_point_download_refused_text(ProtocolLocale::JaJp, true, 7, false),
            protocol_text::render_point_download_refused_text(ProtocolLocale::JaJp, true, 7, true));
  EXPECT_EQ(protocol_text::render_point_download_refused_text(ProtocolLocale::En, true, -3, false),
            "Not enough points to download. Talk in a channel: each message adds -3 points");
  EXPECT_EQ(protocol_text::render_transfer_leech_text(ProtocolLocale::En, true, "Newbie"),
            "You are a Newbie. This server does not allow Newbie users to request downloads");
}

}  // namespace transfer_frames_test
}  // namespace korvane::p2p_transfer
