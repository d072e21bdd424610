#include "messages/transfers/transfer.hpp"

#include <algorithm>
#include <array>

#include "cp932.hpp"
#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"
#include "utf8.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kTransferKinds{
    TypeKind<TransferKind>{kDownloadRequestType, TransferKind::DownloadRequest},
    TypeKind<TransferKind>{kAlternateDownloadRequestType, TransferKind::AlternateDownloadRequest},
    TypeKind<TransferKind>{kAcceptUploadType, TransferKind::AcceptUpload},
    TypeKind<TransferKind>{kAcceptFailedType, TransferKind::AcceptFailed}};

constexpr std::array<std::uint16_t, 6> kTranscodedTypes = {
    kDownloadAckType,   kDownloadErrorType, kAlternateDownloadAckType,
    kUploadRequestType, kAcceptFailedType,  kDirectBrowseErrorType};

}  // namespace

std::uint16_t transfer_message_type(TransferKind kind) {
  return type_for_kind(kTransferKinds, kind);
}

Decoded<TransferRequest> decode_transfer_request(const WireMessage& message) {
  return decode_arguments_of_kind(message, kTransferKinds, 2,
                                  [](TransferKind kind, const Arguments& a) {
                                    return TransferRequest{kind, a[0], a[1], a.rest_or_empty(1),
                                                           a.payload()};
                                  });
}

Decoded<QueueLimitReport> decode_queue_limit(const WireMessage& message) {
  return decode_arguments(message, kQueueLimitType, 2, [](const Arguments& a) {
    return QueueLimitReport{a[0], a[1], a.size() > 2 ? std::optional(a[2]) : std::nullopt,
                            a.payload()};
  });
}

Decoded<Linked<TransferRequest>> decode_linked_transfer_request(const WireMessage& message) {
  return decode_linked(
      message,
      {kDownloadRequestType, kAlternateDownloadRequestType, kAcceptUploadType, kAcceptFailedType},
      OriginSplit::FirstArgument, decode_transfer_request);
}

Decoded<Linked<QueueLimitReport>> decode_linked_queue_limit(const WireMessage& message) {
  return decode_linked(message, {kQueueLimitType}, OriginSplit::FirstArgument, decode_queue_limit);
}

WireMessage encode_transfer_address(std::uint16_t type, const TransferAddress& address) {
  return fields_message(type, {Field::text(address.user), Field::number(address.ipv4),
                               Field::number(address.port), Field::quoted(address.file_name),
                               Field::text(address.checksum), Field::number(address.speed)});
}

WireMessage encode_download_ack(const TransferAddress& address) {
  return encode_transfer_address(kDownloadAckType, address);
}

WireMessage encode_alternate_download_ack(const TransferAddress& address) {
  return encode_transfer_address(kAlternateDownloadAckType, address);
}

WireMessage encode_download_error(std::string_view user, std::string_view file_name) {
  return fields_message(kDownloadErrorType, {Field::text(user), Field::quoted(file_name)});
}

WireMessage encode_upload_accept_failed(std::optional<std::string_view> user,
                                        std::string_view file_name) {
  if (!user) return bytes_message(kAcceptFailedType, file_name);
  return fields_message(kAcceptFailedType, {Field::text(*user), Field::quoted(file_name)});
}

WireMessage encode_upload_request(std::string_view user, std::string_view file_name,
                                  std::uint8_t speed) {
  return fields_message(kUploadRequestType,
                        {Field::text(user), Field::quoted(file_name), Field::number(speed)});
}

WireMessage encode_transfer_request(TransferKind kind, std::string_view user,
                                    std::string_view rest) {
  return fields_message(transfer_message_type(kind), {Field::text(user), Field::text(rest)});
}

WireMessage encode_queue_limit_notice(std::string_view user, std::string_view file_name,
                                      std::int32_t file_size, std::string_view limit) {
  return fields_message(kQueueLimitNoticeType, {Field::text(user), Field::quoted(file_name),
                              Field::signed_number(file_size), Field::text(limit)});
}

WireMessage encode_linked_queue_limit(std::string_view first, std::string_view second) {
  return fields_message(kQueueLimitType, {Field::text(first), Field::text(second)});
}

std::optional<WireMessage> transcode_transfer_message(const WireMessage& message,
                                                      bool sender_utf8, bool recipient_utf8) {
  if (std::find(kTranscodedTypes.begin(), kTranscodedTypes.end(), message.type) ==
      kTranscodedTypes.end()) {
    return std::nullopt;
  }
  if (sender_utf8 == recipient_utf8) return message;
  const auto payload = message.payload.view();
  if (sender_utf8) {
    if (!encoding::is_valid_utf8(payload)) return std::nullopt;
    auto encoded = encoding::encode_cp932_text(payload);
    if (!encoded) return std::nullopt;
    return WireMessage{message.type, Bytes::from_string(std::move(*encoded))};
  }
  auto decoded = encoding::decode_cp932_text(payload);
  if (!decoded) return std::nullopt;
  return WireMessage{message.type, Bytes::from_string(std::move(*decoded))};
}

}  // namespace korvane::protocol
