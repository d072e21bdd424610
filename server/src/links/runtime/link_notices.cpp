#include "links/runtime/link_notices.hpp"

#include <string>

namespace korvane::server_link {

std::string called_endpoint_text(std::string_view address, std::uint16_t port) {
  const bool literal_v6 = address.find(':') != std::string_view::npos;
  std::string text;
  if (literal_v6) text.push_back('[');
  text.append(address);
  if (literal_v6) text.push_back(']');
  text.push_back(':');
  text.append(std::to_string(port));
  return text;
}

std::optional<std::uint8_t> link_host_status(LinkTopologyEventKind kind) {
  using enum LinkTopologyEventKind;
  switch (kind) {
    case linkConnectFailed:
      return 0;
    case linkInvalidIp:
    case linkInvalidPassword:
      return 2;
    case linkRefused:
    case linkNoReply:
    case linkBadVersion:
    case linkMaxServers:
    case linkNotListed:
    case linkDisabled:
    case linkInvalidHandle:
    case linkInvalidParent:
    case linkDuplicateHandle:
    case linkRenamed:
    case linkUntaken:
      return 1;
    case linkRelink:
    case linkOutbound:
    case linkLoggingIn:
    case linkInbound:
    case linkThrough:
    case linkProofHold:
    case linkProofHeld:
      return std::nullopt;
  }
  return std::nullopt;
}

LinkCloseReason link_close_reason(const LinkEndReason& end) {
  switch (end.kind) {
    case LinkEndKind::Ended:
    case LinkEndKind::PeerKill:
      return LinkCloseReason{.kind = LinkCloseKind::Lost};
    case LinkEndKind::Shutdown:
      return LinkCloseReason{.kind = LinkCloseKind::Shutdown};
    case LinkEndKind::PeerWithdrawal:
      return LinkCloseReason{.kind = LinkCloseKind::Requested, .actor = end.text};
    case LinkEndKind::Superseded:
    case LinkEndKind::Untaken:
      return LinkCloseReason{.kind = LinkCloseKind::Quiet};
    case LinkEndKind::OperatorDisconnect:
      return LinkCloseReason{.kind = LinkCloseKind::OperatorDisconnect, .actor = end.text, .notify = end.told_here};
    case LinkEndKind::RemoteDisconnect:
      return LinkCloseReason{.kind = LinkCloseKind::RemoteDisconnect};
  }
  return LinkCloseReason{};
}

std::optional<std::uint8_t> recently_closed_kind(LinkCloseKind kind) {
  switch (kind) {
    case LinkCloseKind::Lost:
    case LinkCloseKind::ParentLost:
      return 3;
    case LinkCloseKind::Requested:
    case LinkCloseKind::RemoteDisconnect:
      return 4;
    case LinkCloseKind::OperatorDisconnect:
      return 5;
    case LinkCloseKind::Shutdown:
    case LinkCloseKind::Quiet:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace korvane::server_link
