#pragma once
// Transfer brokering: the transfer requests (203, 500, 608, 609) and queue-limit report (619)
// that clients send about another user's file, their linked forms, the server's replies
// carrying addresses or errors (204, 501, 206, 607, 609, 620), and the transcoder for the text
// of these messages between sessions of different wire encodings. Pure codecs.

#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "messages/links/linked_form.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

enum class TransferKind { DownloadRequest, AlternateDownloadRequest, AcceptUpload, AcceptFailed };

std::uint16_t transfer_message_type(TransferKind kind);  // 203, 500, 608, 609

struct TransferRequest {
  TransferKind kind = TransferKind::DownloadRequest;
  Bytes user;
  Bytes file_name;  // the second argument, without enclosing quotes
  Bytes rest;       // the rest from the second argument, for unquoted names with spaces
  Bytes payload;
};

struct QueueLimitReport {  // 619
  Bytes user;
  Bytes file_name;
  std::optional<Bytes> limit;
  Bytes payload;
};

Decoded<TransferRequest> decode_transfer_request(const WireMessage& message);
Decoded<QueueLimitReport> decode_queue_limit(const WireMessage& message);
// Origin as the first (possibly quoted) argument; every failure is not this message.
// The origin is unchecked: the caller matches it to the link before applying the record.
Decoded<Linked<TransferRequest>> decode_linked_transfer_request(const WireMessage& message);
Decoded<Linked<QueueLimitReport>> decode_linked_queue_limit(const WireMessage& message);

// The fields of a 204 or 501: where to fetch a file from.
struct TransferAddress {
  std::string_view user;
  std::uint32_t ipv4 = 0;
  std::uint16_t port = 0;
  std::string_view file_name;
  std::string_view checksum;
  std::uint8_t speed = 0;
};

// type: user ipv4 port "file" checksum speed.
WireMessage encode_transfer_address(std::uint16_t type, const TransferAddress& address);
WireMessage encode_download_ack(const TransferAddress& address);            // 204
WireMessage encode_alternate_download_ack(const TransferAddress& address);  // 501
// 206: user "file".
WireMessage encode_download_error(std::string_view user, std::string_view file_name);
// 609: user "file"; without a user the given text alone is the payload.
WireMessage encode_upload_accept_failed(std::optional<std::string_view> user,
                                        std::string_view file_name);
// 607: user "file" speed.
WireMessage encode_upload_request(std::string_view user, std::string_view file_name,
                                  std::uint8_t speed);
// The request relayed with another user in front of the received rest.
WireMessage encode_transfer_request(TransferKind kind, std::string_view user,
                                    std::string_view rest);
// 620: user "file" size limit.
WireMessage encode_queue_limit_notice(std::string_view user, std::string_view file_name,
                                      std::int32_t file_size, std::string_view limit);
// 619 with the origin name in front, for a link.
WireMessage encode_linked_queue_limit(std::string_view first, std::string_view second);

// Rewrites the text of a 204, 206, 501, 607, 609 or 642 for a recipient of another wire
// encoding. The same message when both encodings agree; none for another type or text that
// cannot be read or written (nothing is ever replaced).
std::optional<WireMessage> transcode_transfer_message(const WireMessage& message,
                                                      bool sender_utf8, bool recipient_utf8);

}  // namespace korvane::protocol
