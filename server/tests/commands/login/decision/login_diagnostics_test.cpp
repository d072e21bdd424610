#include "commands/login/decision/login_diagnostics.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::login {
namespace {

accounts::LoginAddress ip(std::string_view text) { return accounts::LoginAddress::parse(text).value(); }

class RecordingEvents : public OperationEventSink {
 public:
  bool record(std::string_view event, std::string_view, std::string_view user, std::string_view from,
              std::string_view to) override {
    entries.push_back(fmt_entry(event, user, from, to));
    return accept;
  }
  static std::string fmt_entry(std::string_view e, std::string_view u, std::string_view f, std::string_view t) {
    return std::string(e) + " " + std::string(u) + " " + std::string(f) + " " + std::string(t);
  }
  bool accept = true;
  std::vector<std::string> entries;
};

TEST(Local2Global, Resolution) {
  const std::array<std::uint8_t, 4> fixed{203, 0, 113, 5};
  const std::array<std::uint8_t, 4> detected{198, 51, 100, 1};
  const struct {
    std::string_view client;
    Local2GlobalSettings settings;
    std::optional<std::array<std::uint8_t, 4>> detected;
    std::uint8_t level;
    std::string_view expected;  // R: replaced to, U: unresolved, N: not applicable
  } cases[] = {
      {"192.168.1.20", {fixed, false}, std::nullopt, 1, "R203"},
      {"192.168.1.20", {std::nullopt, false}, detected, 1, "R198"},
      {"192.168.1.20", {std::array<std::uint8_t, 4>{}, false}, detected, 1, "R198"},  // 0 means none
      {"172.32.0.1", {fixed, false}, std::nullopt, 1, "N"},
      {"172.31.0.1", {fixed, false}, std::nullopt, 1, "R203"},
      {"::ffff:10.0.0.7", {fixed, false}, std::nullopt, 1, "R203"},
      {"fd00::1", {std::nullopt, false}, std::nullopt, 1, "U"},
      {"fe80::1", {std::nullopt, false}, std::nullopt, 1, "U"},
      {"2001:db8::1", {fixed, false}, std::nullopt, 1, "N"},
      {"8.8.8.8", {fixed, false}, std::nullopt, 1, "N"},
      {"10.0.0.1", {fixed, true}, std::nullopt, 1, "N"},
      {"10.0.0.1", {fixed, true}, std::nullopt, 2, "R203"},
  };
  for (const auto& c : cases) {
    const Local2GlobalOutcome outcome = resolve_local_to_global_address(c.settings, c.detected, ip(c.client), c.level);
    std::string got = "N";
    if (const auto* r = std::get_if<local2global::Replaced>(&outcome)) got = "R" + std::to_string(r->to[0]);
    if (std::holds_alternative<local2global::Unresolved>(outcome)) got = "U";
    EXPECT_EQ(got, c.expected) << c.client;
  }
}

TEST(Local2Global, LinesAndEvents) {
  RecordingEvents events;
  std::ostringstream lines;
  log_local2global_resolution(&events, "ann", local2global::Replaced{ip("192.168.1.20"), {203, 0, 113, 5}}, lines);
  events.accept = false;
  log_local2global_resolution(&events, "bob", local2global::Unresolved{ip("fd00::1")}, lines);
  log_local2global_resolution(&events, "cy", local2global::NotApplicable{}, lines);
  EXPECT_EQ(lines.str(),
            "KORVANE_LOCAL2GLOBAL_REPLACED user=ann from=192.168.1.20 to=203.0.113.5\n"
            "KORVANE_LOCAL2GLOBAL_UNRESOLVED user=bob from=fd00::1\n"
            "KORVANE_OPERATION_LOG_DEGRADED event=local2global.unknown_external_address\n");
  EXPECT_EQ(events.entries, (std::vector<std::string>{"local2global.login_notified ann 192.168.1.20 203.0.113.5",
                                                      "local2global.unknown_external_address bob fd00::1 "}));
}

TEST(GhostProbe, Lines) {
  using std::chrono::milliseconds;
  const std::string_view user = "user=ann ip=192.0.2.7";
  const std::string_view ports = "old_peer_port=1 old_local_port=2 new_peer_port=3 new_local_port=4";
  const struct {
    std::uint8_t kind;
    std::optional<std::string> line;
  } cases[] = {
      {0, "KORVANE_GHOST_RECLAIM_DECLINED " + std::string(user) + " pong_ms=1500 " + std::string(ports)},
      {1, "KORVANE_GHOST_RECLAIM_NO_PONG " + std::string(user) + " waited_ms=1500 reason=timeout " + std::string(ports)},
      {2, "KORVANE_GHOST_RECLAIM_NO_PONG " + std::string(user) + " waited_ms=0 reason=full " + std::string(ports)},
      {3, "KORVANE_GHOST_RECLAIM_OLD_ENDED " + std::string(user) + " waited_ms=1500 " + std::string(ports)},
      {4, "KORVANE_GHOST_RECLAIM_NEW_CLOSED " + std::string(user) + " waited_ms=1500 " + std::string(ports)},
      {5, std::nullopt},
      {6, "KORVANE_GHOST_RECLAIM_DECLINED " + std::string(user) + " reason=never_answered_ping " + std::string(ports)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_ghost_probe_outcome({c.kind, milliseconds(1500) + std::chrono::microseconds(700)}, user, ports), c.line)
        << int(c.kind);
  }
}

}  // namespace
}  // namespace korvane::login
