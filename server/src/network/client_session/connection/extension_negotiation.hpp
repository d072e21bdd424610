#pragma once
// The answer to an extension hello (9200): which of the offered extension types are granted,
// as the 9201 reply (or 9202 "1" for version 0) and the record the session keeps. The
// connection task uses it for a hello that is a connection's first frame; the session for a
// hello that is its own first frame.

#include <cstdint>
#include <optional>
#include <string_view>

#include "wire_message.hpp"

namespace korvane::open_nap_session {

inline constexpr std::uint16_t kExtensionHelloType = 9200;
inline constexpr std::uint16_t kExtensionReplyType = 9201;
inline constexpr std::uint16_t kExtensionVersionZeroType = 9202;
inline constexpr std::uint16_t kExtendedHelloType = 9204;
inline constexpr std::uint16_t kTlsUpgradeRequestType = 9210;
inline constexpr std::uint16_t kTlsUpgradeAcceptType = 9211;
inline constexpr std::uint16_t kTlsUpgradeRefusedType = 9212;

struct NegotiatedExtensions {
  std::uint32_t extended = 0;    // 9204 granted
  std::uint32_t grant_9400 = 0;  // counted only with 9204 granted
  bool grant_9203 = false;
  bool grant_9210 = false;
  bool grant_9274 = false;
  bool grant_9205 = false;
  bool grant_9230 = false;
  bool grant_9240 = false;
  bool grant_9320 = false;
  friend bool operator==(const NegotiatedExtensions&, const NegotiatedExtensions&) = default;
};

struct ExtensionNegotiation {
  protocol::WireMessage reply;  // 9201, or 9202 "1"
  NegotiatedExtensions extensions;
};

// None when the hello is malformed (version not 1 to 5 digits up to 65535, a type that is not a
// decimal u16, anything but single spaces between them).
std::optional<ExtensionNegotiation> negotiate_extensions(std::string_view hello_payload, bool can_upgrade,
                                                         bool fingerprint_allowed);

}  // namespace korvane::open_nap_session
