#include "admin/console/realtime/dashboard_records.hpp"

#include <cmath>
#include <utility>

#include "base/json/writer.hpp"
#include "storage/db/utc_time_text.hpp"

namespace korvane::admin_realtime {
namespace {

using json::Writer;
using process_metrics::ProcessReading;
using process_metrics::ReadingState;

void finite_or_null(Writer& w, std::optional<double> value) {
  if (value && std::isfinite(*value)) {
    w.floating(*value);
  } else {
    w.null();
  }
}

std::string_view state_word(ReadingState state) {
  switch (state) {
    case ReadingState::Current: return "current";
    case ReadingState::Stale: return "stale";
    case ReadingState::Unsupported: break;
  }
  return "unsupported";
}

void write_value(Writer& w, const std::optional<double>& value) { finite_or_null(w, value); }
void write_value(Writer& w, const std::optional<std::uint64_t>& value) {
  if (value) {
    w.unsigned_int(*value);
  } else {
    w.null();
  }
}

template <class T>
void write_reading(Writer& w, const ProcessReading<T>& reading) {
  w.begin_object();
  w.key("status");
  w.string(state_word(reading.state));
  w.key("value");
  // The server leaves an unsupported reading's value out, whatever it holds.
  write_value(w, reading.state == ReadingState::Unsupported ? std::optional<T>{} : reading.value);
  if (reading.state == ReadingState::Unsupported) {
    w.key("reason");
    w.string(reading.reason);
  }
  w.end_object();
}

void write_series(Writer& w, const MetricSeries& series) {
  w.begin_object();
  w.key("id");
  w.string(kpi_history::series_word(series.id));
  write_number(w, "expectedCadenceSeconds", series.expected_cadence_seconds);
  w.key("points");
  w.begin_array();
  for (const SeriesPoint& point : series.points) {
    w.begin_object();
    w.key("sampledAtUtc");
    w.string(point.sampled_at_utc);
    w.key("value");
    finite_or_null(w, point.value);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_counters(Writer& w, const kpi_history::LiveStatisticsSnapshot& c) {
  w.begin_object();
  write_number(w, "onlineUsers", c.online_users);
  write_optional_number(w, "userCapacity", c.user_capacity);
  write_number(w, "committedFiles", c.committed_files);
  write_optional_number(w, "committedBytes", c.committed_bytes);
  write_number(w, "connectedLinks", c.connected_links);
  write_number(w, "receivedBytesSinceStart", c.received_bytes_since_start);
  write_number(w, "transmittedBytesSinceStart", c.transmitted_bytes_since_start);
  write_number(w, "onlineUsersPeak", c.online_users_peak);
  write_number(w, "committedFilesPeak", c.committed_files_peak);
  write_number(w, "receivedBytesLastMinute", c.received_bytes_last_minute);
  write_number(w, "transmittedBytesLastMinute", c.transmitted_bytes_last_minute);
  write_number(w, "loginsLastMinute", c.logins_last_minute);
  write_number(w, "searchesLastMinute", c.searches_last_minute);
  write_number(w, "browsesLastMinute", c.browses_last_minute);
  write_number(w, "transfersLastMinute", c.transfers_last_minute);
  write_number(w, "loginsLastDay", c.logins_last_day);
  write_number(w, "searchesLastDay", c.searches_last_day);
  write_number(w, "browsesLastDay", c.browses_last_day);
  write_number(w, "transfersLastDay", c.transfers_last_day);
  write_number(w, "loginsSinceStart", c.logins_since_start);
  write_number(w, "searchesSinceStart", c.searches_since_start);
  write_number(w, "transfersSinceStart", c.transfers_since_start);
  write_number(w, "uptimeSeconds", c.uptime_seconds);
  w.end_object();
}

void write_network(Writer& w, const NetworkTotals& n) {
  w.begin_object();
  write_number(w, "servers", n.servers);
  write_optional_number(w, "users", n.users);
  write_optional_number(w, "files", n.files);
  write_optional_number(w, "bytes", n.bytes);
  write_optional_number(w, "capacity", n.capacity);
  write_optional_number(w, "usersPeak", n.users_peak);
  write_optional_number(w, "filesPeak", n.files_peak);
  write_optional_number(w, "bytesPeak", n.bytes_peak);
  w.key("shares");
  w.begin_array();
  for (const NetworkShareRow& row : n.shares) {
    w.begin_object();
    w.key("name");
    w.string(row.name);
    write_number(w, "users", row.users);
    w.key("local");
    w.boolean(row.local);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_snapshot(Writer& w, const DashboardSnapshot& s, bool with_texts) {
  w.begin_object();
  if (s.hardware) {
    w.key("hardware");
    w.begin_object();
    w.key("cpuName");
    w.string(with_texts ? std::string_view(s.hardware->cpu_name) : std::string_view());
    write_number(w, "cpuFrequencyMhz", s.hardware->cpu_frequency_mhz);
    write_number(w, "totalMemoryBytes", s.hardware->total_memory_bytes);
    w.end_object();
  }
  if (s.online_users_by_level) {
    w.key("onlineUsersByLevel");
    w.begin_array();
    for (const std::uint64_t count : *s.online_users_by_level) w.unsigned_int(count);
    w.end_array();
  }
  if (s.online_user_level_names) {
    w.key("onlineUserLevelNames");
    w.begin_array();
    for (const std::string& name : *s.online_user_level_names) w.string(with_texts ? std::string_view(name) : "");
    w.end_array();
  }
  if (!s.activity.empty()) {
    w.key("activity");
    w.begin_array();
    for (const MetricSeries& series : s.activity) write_series(w, series);
    w.end_array();
  }
  w.key("counters");
  write_counters(w, s.counters);
  w.key("process");
  w.begin_object();
  w.key("cpuPercent");
  write_reading(w, s.cpu_percent);
  w.key("residentMemoryBytes");
  write_reading(w, s.resident_memory_bytes);
  w.end_object();
  write_number(w, "receiveBytesPerSecond", s.receive_bytes_per_second);
  write_number(w, "transmitBytesPerSecond", s.transmit_bytes_per_second);
  w.key("disk");
  w.begin_object();
  write_optional_number(w, "readBytesPerSecond", s.disk.read_bytes_per_second);
  write_optional_number(w, "writeBytesPerSecond", s.disk.write_bytes_per_second);
  write_optional_number(w, "freeBytes", s.disk.free_bytes);
  write_optional_number(w, "totalBytes", s.disk.total_bytes);
  w.end_object();
  if (s.linked_network) {
    w.key("linkedNetwork");
    write_network(w, *s.linked_network);
  }
  if (s.guild_network) {
    w.key("guildNetwork");
    write_network(w, *s.guild_network);
  }
  w.key("sampledAtUtc");
  w.string(s.sampled_at_utc);
  w.end_object();
}

std::optional<std::string> try_write_status(const RealtimeStatus& status, bool with_texts) {
  Writer w;
  w.begin_object();
  w.key("epoch");
  w.string(status.epoch);
  write_number(w, "sequence", status.sequence);
  write_number(w, "expectedCadenceSeconds", status.expected_cadence_seconds);
  w.key("snapshot");
  write_snapshot(w, status.snapshot, with_texts);
  w.end_object();
  auto text = w.finish();
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string write_realtime_status(const RealtimeStatus& status) {
  // The free texts (the processor's and the levels' names) are the only ones that can fail to
  // be UTF-8; a status is still sent, with those texts empty.
  if (auto text = try_write_status(status, true)) return std::move(*text);
  return try_write_status(status, false).value_or("{}");
}

std::string write_dashboard_history(const std::vector<MetricSeries>& series) {
  Writer w;
  w.begin_object();
  w.key("series");
  w.begin_array();
  for (const MetricSeries& one : series) write_series(w, one);
  w.end_array();
  w.end_object();
  // Every text of the history is a series word or a time the server wrote.
  return w.finish().value_or("{\"series\":[]}");
}

std::string record_time_text(std::int64_t unix_seconds) {
  auto text = db::format_utc_seconds(unix_seconds);
  return text ? std::move(*text) : std::string("1970-01-01T00:00:00Z");
}

}  // namespace korvane::admin_realtime
