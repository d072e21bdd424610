#pragma once
// The text of one server-sent event: its fields in the order event, id, retry, data (one data
// line per line of the data), then the empty line; and a comment event. Pure.

#include <optional>
#include <string>
#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"

namespace korvane::admin_http {

struct SseEvent {
  std::string_view event;               // left out when empty
  std::string_view id;                  // left out when empty
  std::optional<unsigned> retry_millis;  // left out when none
  std::string_view data;
};

std::string write_sse_event(const SseEvent& event);
// ": <text>" and the empty line.
std::string write_sse_comment(std::string_view text);

// 200 "text/event-stream", "no-cache", with the pieces as its body.
AdminResponse event_stream_response(AdminBodyStream pieces);

}  // namespace korvane::admin_http
