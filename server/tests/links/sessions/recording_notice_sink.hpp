#pragma once
// A notice sink that keeps what the link layer told it, for the link-session tests.

#include <string>
#include <utility>
#include <vector>

#include "links/runtime/link_notices.hpp"

namespace korvane::server_link::testing {

struct RecordingNoticeSink : LinkNoticeSink {
  void publish_link_topology_notice(protocol_text::ProtocolLocale, const LinkTopologyEvent& event) override {
    events.push_back(event);
  }
  void publish_link_lost_notice(protocol_text::ProtocolLocale, std::string_view host,
                                const LinkCloseReason& reason) override {
    lost.emplace_back(std::string(host), reason);
  }
  std::size_t deliver_server_notice_text(std::uint8_t category, std::string_view text) override {
    texts.emplace_back(category, std::string(text));
    return 0;
  }

  std::vector<LinkTopologyEvent> events;
  std::vector<std::pair<std::string, LinkCloseReason>> lost;
  std::vector<std::pair<std::uint8_t, std::string>> texts;  // server notice texts from other servers
};

}  // namespace korvane::server_link::testing
