#include "admin/console/events_socket/events_request.hpp"

#include <array>

#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"

namespace korvane::admin_events_socket {
namespace {

constexpr std::array<std::string_view, 3> kStreamNames = {"metrics", "log", "channel"};

constexpr std::array kRequestFields = {
    json::field<&EventsSocketRequest::subscribe>("subscribe", json::Presence::defaulted),
    json::field<&EventsSocketRequest::unsubscribe>("unsubscribe", json::Presence::defaulted),
    json::field<&EventsSocketRequest::log_limit>("logLimit", json::Presence::optional_may_be_left_off),
};

constexpr json::RecordSpec kRequestSpec{"EventsSocketRequest", json::UnknownKeys::refuse, kRequestFields};

}  // namespace

std::span<const std::string_view> variant_names(EventStream) { return kStreamNames; }
std::string_view stream_name(EventStream stream) { return kStreamNames[static_cast<std::size_t>(stream)]; }

const json::RecordSpec& record_spec(const EventsSocketRequest*) { return kRequestSpec; }

std::optional<EventsSocketRequest> read_events_socket_request(std::string_view text) {
  auto read = json::read_stored<EventsSocketRequest>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::string write_event_message(std::string_view type, std::string_view data) {
  std::string out;
  out.reserve(type.size() + data.size() + 20);
  out.append("{\"type\":");
  (void)json::append_string(out, type);  // the types are fixed ASCII words
  out.append(",\"data\":");
  out.append(data);
  out.push_back('}');
  return out;
}

std::string write_unavailable_message(EventStream stream, std::string_view error_id) {
  std::string data = "{\"error\":";
  (void)json::append_string(data, error_id);
  data.append(",\"stream\":");
  (void)json::append_string(data, stream_name(stream));
  data.push_back('}');
  return write_event_message("unavailable", data);
}

}  // namespace korvane::admin_events_socket
