#pragma once
// Data ports and speeds: the operator's set-port and set-speed commands (613, 625), a user's
// own data-port change (703), the data-port error report (626), their linked forms, and the
// port-number reader they share. Pure codecs for sessions, command execution and links.

#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "messages/links/linked_form.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

enum class PortOrSpeedKind { Port, Speed };  // 613, 625

struct PortOrSpeedCommand {
  Bytes target;  // empty when absent
  Bytes value;   // as text; empty when absent
  Bytes payload;
  PortOrSpeedKind kind = PortOrSpeedKind::Port;
};

struct DataPortChange {  // 703
  std::uint16_t port = 0;
};

struct DataPortError {  // 626
  Bytes user;
  std::optional<Bytes> text;  // the rest from the second argument
};

// "6699", "+80", "-0", "0x1A0B", "$ffff", "x10", "00080"; none for anything above 0xFFFF, any
// other negative value, or a stray byte.
std::optional<std::uint16_t> parse_port_number(std::string_view text);

// Never refused: missing arguments are empty.
Decoded<PortOrSpeedCommand> decode_set_user_port_or_speed(const WireMessage& message);
Decoded<DataPortChange> decode_change_data_port(const WireMessage& message);
Decoded<DataPortError> decode_data_port_error(const WireMessage& message);

// Linked forms, origin cut at the first space; every failure is not this message.
// The origin is unchecked: the caller matches it to the link before applying the record.
Decoded<Linked<PortOrSpeedCommand>> decode_linked_set_user_port_or_speed(
    const WireMessage& message);
Decoded<Linked<DataPortChange>> decode_linked_change_data_port(const WireMessage& message);

// 626: user, then the text as it stands when given.
WireMessage encode_data_port_error(std::string_view user, std::optional<std::string_view> text);
// 703 for a link: user and the port text exactly as given. None when the port text is not a
// port number or the user is empty or holds a space.
std::optional<WireMessage> encode_linked_change_data_port(std::string_view user,
                                                          std::string_view port_text);

}  // namespace korvane::protocol
