// Every link message decoder over one input read as a message: each answers a record or
// nothing, reads nothing past the payload, and a compressed container never yields more inner
// bytes than its cap.

#include <array>

#include "links/extension/link_frame_adaptation.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "links/transport/link_field_readers.hpp"
#include "links/transport/link_handshake.hpp"
#include "links/transport/link_server_messages.hpp"
#include "links/transport/link_user_records.hpp"
#include "message_input.hpp"

namespace korvane::fuzz {
namespace {

namespace link = server_link_transport;

constexpr std::array<link::LinkDialect, 4> kDialects = {link::LinkDialect::SlavaNap24, link::LinkDialect::Korvane,
                                                        link::LinkDialect::SlavaNap23, link::LinkDialect::FaceNap};

void decode_in_mode(const protocol::WireMessage& message, link::LinkTextMode mode) {
  (void)link::decode_server_announcement(message, mode);
  (void)link::decode_server_alias(message, mode);
  (void)link::decode_server_stats(message, mode);
  (void)link::decode_points_update(message, mode);
  (void)link::decode_user_removal(message, mode);
  (void)link::decode_ban_row_full(message, mode);
  (void)link::decode_ban_row_compact(message, mode);
  (void)link::decode_account_update_ext1(message, mode);
  for (const auto dialect : kDialects) {
    if (const auto record = link::decode_user_record(message, mode, dialect)) {
      require(record->level >= 0 && record->level <= 5 && record->link_id > 0 && record->state_word >= 0);
    }
    (void)link::decode_account_row_full(message, mode, dialect);
    if (const auto row = link::decode_account_row_compact(message, mode, dialect)) require(row->state_bits <= 15);
    (void)link::decode_account_update(message, mode, dialect);
  }
  (void)link::split_link_arguments(message.payload.view(), mode);
}

}  // namespace

KORVANE_FUZZ_TARGET(link_messages) {
  const auto message = message_of(data, size);
  decode_in_mode(message, link::kLinkTextCp932);
  decode_in_mode(message, link::kLinkTextUtf8);
  if (const auto hello = link::decode_link_hello(message)) {
    require(!hello->host.empty() && hello->link_id > 0 && !hello->link_ids.empty());
  }
  (void)link::decode_link_hello_reply(message);
  (void)link::decode_link_challenge(message);
  (void)link::verify_link_proof("123", protocol::SecretBytes("password"), message);
  (void)link::decode_relayed_notice(message, 65535);
  (void)link_extension::is_address_ban_frame(message);
  // A copy cut for an older peer is never longer than the frame plus the tail it is given.
  for (const auto destination : {link::LinkDialect::SlavaNap24, link::LinkDialect::FaceNap}) {
    const auto adapted = link_extension::adapt_frame_for_peer(link::LinkDialect::Korvane, destination, message, true);
    if (adapted.frame) require(adapted.frame->payload.size() <= message.payload.size() + 11);
  }
  (void)link::parse_link_integer_literal(message.payload.view());
  (void)link::parse_link_server_address(message.payload.view());
  (void)link::parse_bracketed_host_port(message.payload.view());
  (void)link::parse_link_ban_target(message.payload.view());

  link::CompressedLinkFrameReader reader([](std::string_view) {});
  const std::size_t max_inner = 1 + (size > 2 ? data[2] : 0) * 16;
  if (const auto frames = reader.decode(message.payload.view(), max_inner)) {
    std::size_t total = 0;
    for (const auto& frame : *frames) {
      require(frame.payload.size() <= max_inner);
      total += 4 + frame.payload.size();
    }
    require(total < link::kCompressedLinkOutputCap);
  }
  link::CompressedLinkFrameReader handshake([](std::string_view) {});
  (void)link::unwrap_handshake_message(message, handshake, 65535);
  return 0;
}

}  // namespace korvane::fuzz
