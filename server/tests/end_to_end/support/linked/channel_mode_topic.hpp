#pragma once
// What one server shows a client of a channel: its mode words (the summary its mode query
// answers) and its topic (its entry in the channel list), both asked over the observer's
// connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clients/loopback_client.hpp"

namespace korvane::test_helpers {

struct ShownModesAndTopic {
  std::string modes;
  std::string topic;
};

// None when either answer is missing within ten seconds or the channel is not listed.
inline std::optional<ShownModesAndTopic> shown_modes_and_topic(LoopbackFrameConnection& observer,
                                                               std::string_view channel) {
  constexpr std::uint16_t kServerTextType = 404;
  constexpr std::uint16_t kChannelListType = 617;
  constexpr std::uint16_t kChannelListEntryType = 618;
  constexpr std::uint16_t kModeType = 10209;
  ShownModesAndTopic shown;
  const std::string summary = "mode for channel " + std::string(channel) + " ";
  if (!observer.send(kModeType, std::string(channel))) return std::nullopt;
  const auto mode = observer.next_matching(
      [&](const LoopbackFrame& f) { return f.type == kServerTextType && f.payload.starts_with(summary); },
      std::chrono::seconds(10));
  if (!mode) return std::nullopt;
  shown.modes = mode->payload.substr(summary.size());
  if (!observer.send(kChannelListType, "")) return std::nullopt;
  const auto frames = observer.frames_until(kChannelListType, std::chrono::seconds(10));
  if (!frames) return std::nullopt;
  bool listed = false;
  for (const auto& frame : *frames) {
    // "<name> <members> <topic>"
    if (frame.type != kChannelListEntryType || !frame.payload.starts_with(std::string(channel) + " ")) continue;
    const auto count_end = frame.payload.find(' ', channel.size() + 1);
    shown.topic = count_end == std::string::npos ? std::string() : frame.payload.substr(count_end + 1);
    listed = true;
  }
  if (!listed) return std::nullopt;
  return shown;
}

}  // namespace korvane::test_helpers
