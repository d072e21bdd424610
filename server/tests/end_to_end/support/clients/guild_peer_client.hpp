#pragma once
// A test or benchmark playing a guild peer that dials the server: the whole initiator handshake
// (Hello, HelloReply, InitiatorProof, AcceptorProof) over a frame connection, the proofs
// computed with OpenSSL on this side (guild_peer_proof.hpp).

#include <chrono>
#include <string>
#include <string_view>

#include "guild_peer_proof.hpp"
#include "loopback_client.hpp"

namespace korvane::test_helpers {

inline constexpr std::string_view kGuildPeerCapabilities = "chat,im,search,browse,xfer";

// True once the server's acceptor proof came and was right for the key. A peer built to the
// protocol alone announces the five common words; a test may announce others.
inline bool play_guild_handshake(LoopbackFrameConnection& peer, std::string_view srv, std::string_view key,
                                 std::string_view capabilities = kGuildPeerCapabilities) {
  const std::string nonce = guild_peer_nonce();
  if (nonce.empty()) return false;
  if (!peer.send(9000, "GUILD 1 1 " + std::string(srv) + " " + nonce + " " + std::string(capabilities) + " -")) {
    return false;
  }
  const auto reply = peer.next(std::chrono::seconds(10));
  if (!reply || reply->type != 9001) return false;
  // "1 <srv> <nonce> <capabilities> <abbr>"
  const std::string& text = reply->payload;
  const std::size_t a = text.find(' ');
  const std::size_t b = text.find(' ', a + 1);
  const std::size_t c = text.find(' ', b + 1);
  const std::size_t d = text.find(' ', c + 1);
  if (d == std::string::npos) return false;
  const std::string agreed = std::string(srv) + " " + text.substr(a + 1, b - a - 1) + " " + nonce + " " +
                             text.substr(b + 1, c - b - 1) + " 1 " + std::string(capabilities) + " " +
                             text.substr(c + 1, d - c - 1) + " - " + text.substr(d + 1);
  if (!peer.send(9002, guild_peer_proof(key, "GUILD1 initiator " + agreed))) return false;
  const auto proof = peer.next(std::chrono::seconds(10));
  return proof && proof->type == 9003 && proof->payload == guild_peer_proof(key, "GUILD1 acceptor " + agreed);
}

}  // namespace korvane::test_helpers
