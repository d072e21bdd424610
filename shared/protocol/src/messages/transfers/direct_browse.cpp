#include "messages/transfers/direct_browse.hpp"

#include <array>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kBrowseKinds{
    TypeKind<DirectBrowseKind>{kDirectBrowseRequestType, DirectBrowseKind::Request},
    TypeKind<DirectBrowseKind>{kDirectBrowseAcceptType, DirectBrowseKind::Accept},
    TypeKind<DirectBrowseKind>{kDirectBrowseErrorType, DirectBrowseKind::Error}};

std::uint16_t browse_type(bool accept) {
  return accept ? kDirectBrowseAcceptType : kDirectBrowseRequestType;
}

}  // namespace

Decoded<DirectBrowseMessage> decode_direct_browse_message(const WireMessage& message) {
  return decode_arguments_of_kind(message, kBrowseKinds, 1,
                                  [](DirectBrowseKind kind, const Arguments& a) {
                                    return DirectBrowseMessage{kind, a[0], a.payload()};
                                  });
}

Decoded<Linked<DirectBrowseMessage>> decode_linked_direct_browse(const WireMessage& message) {
  return decode_linked(message, {kDirectBrowseRequestType, kDirectBrowseAcceptType},
                       OriginSplit::FirstArgument, decode_direct_browse_message);
}

WireMessage encode_direct_browse_error(std::string_view user, std::string_view reason) {
  return fields_message(kDirectBrowseErrorType, {Field::text(user), Field::quoted(reason)});
}

WireMessage encode_direct_browse_text(std::string_view first, std::string_view second,
                                      bool accept) {
  return fields_message(browse_type(accept), {Field::text(first), Field::text(second)});
}

WireMessage encode_direct_browse_address(std::string_view user,
                                         const std::optional<DirectBrowseAddress>& address,
                                         bool accept) {
  if (!address) return fields_message(browse_type(accept), {Field::text(user)});
  return fields_message(browse_type(accept), {Field::text(user), Field::number(address->ipv4),
                                              Field::number(address->port)});
}

}  // namespace korvane::protocol
