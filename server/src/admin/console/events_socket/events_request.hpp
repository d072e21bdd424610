#pragma once
// What a client of the event WebSocket may send: {"subscribe":[...],"unsubscribe":[...],
// "logLimit":N} (all optional, nothing else), or the array form [subscribe, unsubscribe,
// logLimit] with trailing elements optional; the names are "metrics", "log" and "channel". And what the server sends: one text
// frame {"type":...,"data":...} per message, the data inserted as it is. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"

namespace korvane::admin_events_socket {

enum class EventStream : std::uint8_t { Metrics, Log, Channel };
std::span<const std::string_view> variant_names(EventStream);
std::string_view stream_name(EventStream stream);

struct EventsSocketRequest {
  std::vector<EventStream> subscribe;
  std::vector<EventStream> unsubscribe;
  // How many of the newest events the first log snapshot of this subscription holds (a page of
  // the console's table); none: the follower's own limit. 0 or above it is the follower's limit.
  std::optional<std::uint64_t> log_limit;
};
const json::RecordSpec& record_spec(const EventsSocketRequest*);

// The request, or none for a text that is not exactly one valid request.
std::optional<EventsSocketRequest> read_events_socket_request(std::string_view text);

// {"type":"<type>","data":<data>}; `data` is JSON text already.
std::string write_event_message(std::string_view type, std::string_view data);
// The "unavailable" message: data {"error":"<id>","stream":"<name>"}.
std::string write_unavailable_message(EventStream stream, std::string_view error_id);

}  // namespace korvane::admin_events_socket
