#pragma once
// Operator commands on accounts and server links, and the password change: decoders only.
// Sessions and command execution offer messages to them; the link-event code uses the linked
// forms (origin name first), whose origin it must check against the link itself.

#include "bytes.hpp"
#include "decoded.hpp"
#include "messages/links/linked_form.hpp"
#include "secret.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

struct UnregisterRequest {  // 8124
  Bytes user;
  Bytes payload;  // an optional reason follows the name
};

struct SetUserPassword {  // 753
  Bytes user;
  SecretBytes password;
  SecretBytes payload;  // holds the password too (a copy made before it was wiped); a reason
                        // may follow it
};

struct ChangeUserLevel {  // 606
  Bytes user;
  Bytes level;  // as text; the handler interprets it
  Bytes payload;
};

struct ChangePassword {  // 701
  SecretBytes password;
};

enum class ServerLinkCommandKind { Connect, Disconnect, Kill, Remove };  // 10100 10101 10110 10111

struct ServerLinkCommand {
  ServerLinkCommandKind kind = ServerLinkCommandKind::Connect;
  Bytes server;  // connect: "<server>[:<port>]"
};

Decoded<UnregisterRequest> decode_unregister_user(const WireMessage& message);
Decoded<SetUserPassword> decode_set_user_password(const WireMessage& message);
Decoded<ChangeUserLevel> decode_change_user_level(const WireMessage& message);
Decoded<ChangePassword> decode_change_password(const WireMessage& message);
// Connect takes the first argument; the others the whole payload trimmed of ASCII white space.
Decoded<ServerLinkCommand> decode_server_link_command(const WireMessage& message);

// Linked forms: the origin is cut at the first space; every failure is not this message.
// The origin is unchecked: the caller matches it to the link before applying the record.
Decoded<Linked<UnregisterRequest>> decode_linked_unregister_user(const WireMessage& message);
Decoded<Linked<SetUserPassword>> decode_linked_set_user_password(const WireMessage& message);
Decoded<Linked<ChangeUserLevel>> decode_linked_change_user_level(const WireMessage& message);
Decoded<Linked<ChangePassword>> decode_linked_change_password(const WireMessage& message);

}  // namespace korvane::protocol
