#pragma once
// The fingerprint a client declares with the NCP extension: the session writes it, the login
// attaches a clone of the slot to the registry entry (LoginAttachment::handle), and the transfer
// relay reads it for the capability frames it sends the peer.

#include <mutex>

#include "messages/ncp/ncp_hash_lines.hpp"

namespace korvane::session_registry {

struct FingerprintValue {
  bool declared = false;
  protocol::RootHash digest{};
  friend bool operator==(const FingerprintValue&, const FingerprintValue&) = default;
};

// The slot behind the lock that the session writes under and every reader takes.
struct FingerprintSlot {
  std::mutex lock;
  FingerprintValue value;
};

}  // namespace korvane::session_registry
