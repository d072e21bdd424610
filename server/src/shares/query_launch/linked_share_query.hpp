#pragma once
// The linked share query service as the share commands see it: the way a local user's search or
// browse reaches linked servers and guild peers, and the relays of text-prefixed messages (750,
// 8033) to linked servers. The link layer implements it (it sits below the shares) and installs
// it in the service record's `linked_share_query` slot; an empty slot means a server without
// links. No operation throws; none waits for a linked server's answer.

#include <cstdint>
#include <optional>
#include <string>

#include "bytes.hpp"
#include "messages/shares/share.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/snapshots.hpp"
#include "wire_message.hpp"

namespace korvane::shares {

// A local user's search (200) or browse (211) offered to the links before it runs locally.
struct RemoteQueryStart {
  session_registry::SessionHandle session;
  session_registry::SessionProfile profile;  // the requester at the time of the command
  protocol::WireMessage message;             // as the client sent it
  protocol::ShareMessage command;            // the decoded command
  bool raw_utf8 = false;                     // text for this user is UTF-8, not CP932
};

// The frames the requester is sent, each item one or more whole frames, until it closes.
using RemoteQueryStream = rt::mpsc::Receiver<protocol::Bytes>;

class LinkedShareQuery {
 public:
  virtual ~LinkedShareQuery() = default;

  // 750 "<text> <payload>" to the named linked server; true when the link layer took it.
  virtual rt::Awaitable<bool> relay_message_750_to_link(std::string server_name, std::string text,
                                                        protocol::Bytes payload) = 0;
  // 8033 "<text> <payload>" to the named linked server, the payload (UTF-8 when `payload_utf8`,
  // else CP932) brought into that link's text encoding; true when the link layer took it.
  virtual rt::Awaitable<bool> relay_message_8033_to_link(std::string server_name, std::string text,
                                                         protocol::Bytes payload, bool payload_utf8) = 0;
  // 8033 "<text> <payload>" to every synchronized link, the same bytes to each.
  virtual rt::Awaitable<void> broadcast_message_8033_to_links(std::string text, protocol::Bytes payload,
                                                              bool utf8) = 0;
  // The stream that answers the command when it reaches beyond this server; none: the command
  // runs locally as if there were no links.
  virtual rt::Awaitable<std::optional<RemoteQueryStream>> start_remote_share_query(RemoteQueryStart start) = 0;
};

}  // namespace korvane::shares
