#pragma once
// A channel's row in a server's console channel list (`/api/v1/admin/channels`), read from the
// answer's JSON as a test needs it: its operators, voices and bans, its topic, whether it is
// moderated, its capacity and required level.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/loopback_http.hpp"

namespace korvane::test_helpers {

struct ConsoleChannelRow {
  std::vector<std::string> operators;  // each list sorted, in lower case
  std::vector<std::string> voices;
  std::vector<std::string> bans;
  std::string topic;
  bool moderated = false;
  std::string capacity;
  std::string required_level;
};

// The strings of the JSON array under `key` from `from` on, sorted and in lower case; none when
// it is missing.
inline std::optional<std::vector<std::string>> json_texts_at(const std::string& body, std::size_t from,
                                                             std::string_view key) {
  const std::string prefix = "\"" + std::string(key) + "\":[";
  const auto at = body.find(prefix, from);
  if (at == std::string::npos) return std::nullopt;
  const auto end = body.find(']', at);
  if (end == std::string::npos) return std::nullopt;
  std::vector<std::string> texts;
  for (auto open = body.find('"', at + prefix.size()); open != std::string::npos && open < end;) {
    const auto close = body.find('"', open + 1);
    std::string text = body.substr(open + 1, close - open - 1);
    std::ranges::transform(text, text.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    texts.push_back(std::move(text));
    open = body.find('"', close + 1);
  }
  std::ranges::sort(texts);
  return texts;
}

// The scalar under `key` from `from` on, without the quotes of a string; none when missing.
inline std::optional<std::string> json_scalar_at(const std::string& body, std::size_t from, std::string_view key) {
  const std::string prefix = "\"" + std::string(key) + "\":";
  const auto at = body.find(prefix, from);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + prefix.size();
  if (start < body.size() && body[start] == '"') {
    const auto close = body.find('"', start + 1);
    if (close == std::string::npos) return std::nullopt;
    return body.substr(start + 1, close - start - 1);
  }
  const auto end = body.find_first_of(",}", start);
  return body.substr(start, end - start);
}

// The row of `channel` as the console on `admin_port` lists it to `session`; none when the
// answer is not 200 or the row or one of its fields is missing.
inline std::optional<ConsoleChannelRow> console_channel_row(std::uint16_t admin_port,
                                                            const std::vector<std::string>& session,
                                                            std::string_view channel) {
  const HttpAnswer listed = http_request(admin_port, "GET", "/api/v1/admin/channels", session);
  const auto row = listed.body.find("\"name\":\"" + std::string(channel) + "\"");
  if (listed.status != 200 || row == std::string::npos) return std::nullopt;
  auto operators = json_texts_at(listed.body, row, "operators");
  auto voices = json_texts_at(listed.body, row, "voices");
  auto bans = json_texts_at(listed.body, row, "bans");
  auto topic = json_scalar_at(listed.body, row, "topic");
  auto moderated = json_scalar_at(listed.body, row, "moderated");
  auto capacity = json_scalar_at(listed.body, row, "capacity");
  auto level = json_scalar_at(listed.body, row, "requiredLevel");
  if (!operators || !voices || !bans || !topic || !moderated || !capacity || !level) return std::nullopt;
  return ConsoleChannelRow{std::move(*operators), std::move(*voices), std::move(*bans),   std::move(*topic),
                           *moderated == "true",  std::move(*capacity), std::move(*level)};
}

}  // namespace korvane::test_helpers
