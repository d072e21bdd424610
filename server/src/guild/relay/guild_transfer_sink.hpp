#pragma once
// The hook through which transfer messages from guild peers reach this server's users: a
// download request (9060) or push (9064) delivered to the uploader it names, and an uploader's
// answer (9061, 9062, 9063, 9065) delivered to the requester who asked. Start-up installs one in
// the service's slot; while the slot is empty every request is refused with reason 3 and every
// answer is dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "rt/awaitable.hpp"

namespace korvane::guild {

// The fields of a push (9064) that its 501 carries.
struct GuildTransferPush {
  std::string checksum;
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  std::uint8_t speed = 0;
  friend bool operator==(const GuildTransferPush&, const GuildTransferPush&) = default;
};

struct GuildTransferRequest {
  // What the requester limit counts by: the peer's table key and the requester's nick.
  std::string origin;
  std::string requester;
  std::optional<std::string> local_requester;  // the name shown to local users
  std::optional<std::string> link_requester;   // the name known to server links
  std::string target;
  std::string filename;
  std::uint8_t speed = 0;  // the requester's link speed, for the 607
  std::optional<GuildTransferPush> push;
  friend bool operator==(const GuildTransferRequest&, const GuildTransferRequest&) = default;
};

enum class GuildRequestOutcome : std::uint8_t { Delivered = 0, NotDelivered = 1, Refused = 2 };

struct GuildRequestDelivery {
  GuildRequestOutcome outcome = GuildRequestOutcome::NotDelivered;
  std::uint8_t reason = 0;  // Refused only
  friend bool operator==(const GuildRequestDelivery&, const GuildRequestDelivery&) = default;
};

// The reasons a request is refused with.
inline constexpr std::uint8_t kGuildTransferIgnored = 2;
inline constexpr std::uint8_t kGuildTransferConsentPending = 3;
inline constexpr std::uint8_t kGuildTransferUnencodable = 7;
inline constexpr std::uint8_t kGuildTransferNoName = 11;
inline constexpr std::uint8_t kGuildTransferLimited = 15;
inline constexpr std::uint8_t kGuildTransferFirewalled = 16;

struct GuildAnswerAccepted {
  std::string checksum;
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  std::uint8_t speed = 0;
  friend bool operator==(const GuildAnswerAccepted&, const GuildAnswerAccepted&) = default;
};
struct GuildAnswerAcceptFailed {
  friend bool operator==(const GuildAnswerAcceptFailed&, const GuildAnswerAcceptFailed&) = default;
};
struct GuildAnswerGetError {
  friend bool operator==(const GuildAnswerGetError&, const GuildAnswerGetError&) = default;
};
struct GuildAnswerRefused {
  std::uint8_t reason = 0;
  friend bool operator==(const GuildAnswerRefused&, const GuildAnswerRefused&) = default;
};
using GuildAnswerKind = std::variant<GuildAnswerAccepted, GuildAnswerAcceptFailed, GuildAnswerGetError, GuildAnswerRefused>;

struct GuildTransferAnswer {
  std::string requester;       // the user here (or behind a server link) who asked
  std::string local_uploader;  // the uploader as local users see it
  std::string link_uploader;   // the uploader as server links know it
  std::string filename;
  GuildAnswerKind kind;
  friend bool operator==(const GuildTransferAnswer&, const GuildTransferAnswer&) = default;
};

class GuildTransferSink {
 public:
  virtual ~GuildTransferSink() = default;
  virtual rt::Awaitable<GuildRequestDelivery> deliver_guild_transfer_request(GuildTransferRequest request) const = 0;
  virtual rt::Awaitable<void> deliver_guild_transfer_answer(GuildTransferAnswer answer) const = 0;
};

}  // namespace korvane::guild
