#include "admin/listener/http/server_sent_events.hpp"

#include <utility>

namespace korvane::admin_http {

std::string write_sse_event(const SseEvent& event) {
  std::string out;
  out.reserve(event.data.size() + event.event.size() + event.id.size() + 40);
  if (!event.event.empty()) {
    out.append("event: ");
    out.append(event.event);
    out.push_back('\n');
  }
  if (!event.id.empty()) {
    out.append("id: ");
    out.append(event.id);
    out.push_back('\n');
  }
  if (event.retry_millis) {
    out.append("retry: ");
    out.append(std::to_string(*event.retry_millis));
    out.push_back('\n');
  }
  // A line break inside the data would end the field: each line is a data field of its own.
  std::string_view rest = event.data;
  for (;;) {
    const auto end = rest.find_first_of("\r\n");
    out.append("data: ");
    out.append(rest.substr(0, end));
    out.push_back('\n');
    if (end == std::string_view::npos) break;
    const std::size_t skip = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
    rest.remove_prefix(end + skip);
  }
  out.push_back('\n');
  return out;
}

std::string write_sse_comment(std::string_view text) {
  std::string out = ": ";
  out.append(text);
  out.append("\n\n");
  return out;
}

AdminResponse event_stream_response(AdminBodyStream pieces) {
  AdminResponse response;
  response.status = 200;
  response.headers.add("content-type", "text/event-stream");
  response.headers.add("cache-control", "no-cache");
  response.body_stream = std::move(pieces);
  return response;
}

}  // namespace korvane::admin_http
