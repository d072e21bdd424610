#include "state/channels/membership/texts/channel_log_lines.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/runtime/channel_log/channel_log_failures.hpp"

namespace korvane::channel_membership {
namespace {

namespace fs = std::filesystem;
using runtime_bootstrap::channel_log::ChannelLogLine;
using runtime_bootstrap::channel_log::ChannelLogMessage;
using runtime_bootstrap::channel_log::channel_log_failures;

ChannelLogEvent event_at(ChannelLogEventKind kind, std::string_view text = {},
                         protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En) {
  ChannelLogEvent event{"#room", "bob", kind, text, {}, locale};
  event.local_time.tm_hour = 7;
  event.local_time.tm_min = 5;
  event.local_time.tm_sec = 9;
  return event;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TempLogs : ::testing::Test {
  fs::path root;
  void SetUp() override {
    char pattern[] = "/tmp/korvane-chanlog-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directory(root / "logs");
  }
  void TearDown() override { fs::remove_all(root); }
};

TEST(ChannelLogLines, Lines) {
  EXPECT_EQ(flatten_line_breaks("a\r\nb\nc"), "a  b c");
  EXPECT_EQ(format_channel_log_line(event_at(ChannelLogEventKind::Joined)), "[07:05:09] bob joined");
  EXPECT_EQ(format_channel_log_line(event_at(ChannelLogEventKind::Parted)), "[07:05:09] bob left");
  EXPECT_EQ(format_channel_log_line(event_at(ChannelLogEventKind::Joined, {}, protocol_text::ProtocolLocale::JaJp)),
            "[07:05:09] bob が入室しました");
  EXPECT_EQ(format_channel_log_line(event_at(ChannelLogEventKind::Public, "a\r\nb")), "[07:05:09]   bob : a  b");
}

TEST(ChannelLogLines, FileNamesAreSafeOnWindowsAndLinux) {
  std::tm date{};
  date.tm_year = 126;
  date.tm_mon = 11;
  date.tm_mday = 7;
  struct Case {
    std::string channel;
    std::string file;
  };
  const Case cases[] = {
      {"#Lobby", "#Lobby-20261207.log"},
      {"con", "_con-20261207.log"},
      {"CON.backup", "_CON.backup-20261207.log"},
      {"console", "console-20261207.log"},
      {"com9", "_com9-20261207.log"},
      {"com0", "com0-20261207.log"},
      {"Lpt1.x.y", "_Lpt1.x.y-20261207.log"},
      {"..hidden", "hidden-20261207.log"},
      {"...", "_-20261207.log"},
      {"a/b:c", "a_b_c-20261207.log"},
      {"../../etc/passwd", "_.._etc_passwd-20261207.log"},
      {"\"*<>?\\|", "_______-20261207.log"},
      {"sp ace\n\x7f", "sp ace__-20261207.log"},
      {"c1\xc2\x85\xc2\xa0", "c1_\xc2\xa0-20261207.log"},  // U+0085 goes, U+00A0 stays
      {"\xe3\x81\x82", "\xe3\x81\x82-20261207.log"},
      {"a-b", "a-b-20261207.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_log_file_name(c.channel, date), c.file) << c.channel;
}

TEST_F(TempLogs, LinesAreCp932WithCrLfAndFallBackToAscii) {
  const auto when = std::chrono::system_clock::now();
  ASSERT_TRUE(append_channel_log_line(root / "logs", ChannelLogLine{"#jp", "\xe3\x81\x82 a", when}));
  ASSERT_TRUE(append_channel_log_line(root / "logs", ChannelLogLine{"#jp", "x \xf0\x9f\x98\x80\xe3\x81\x82 y", when}));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  EXPECT_EQ(read_file(root / "logs" / channel_log_file_name("#jp", local)), "\x82\xa0 a\r\nx  y\r\n");
}

TEST_F(TempLogs, HostileNamesWriteInsideTheLogsDirectory) {
  const auto when = std::chrono::system_clock::now();
  for (const std::string channel : {"../x", "a-b", "#Lobby", "/abs", ".."}) {
    ASSERT_TRUE(append_channel_log_line(root / "logs", ChannelLogLine{channel, "line " + channel, when}));
  }
  EXPECT_FALSE(fs::exists(root / "x"));
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(root / "logs")) {
    ++files;
    EXPECT_TRUE(entry.is_regular_file());
    EXPECT_EQ(entry.path().filename().string().find('.'), entry.path().filename().string().size() - 4);
  }
  EXPECT_EQ(files, 5u);
  ASSERT_TRUE(append_channel_log_line(root / "logs", ChannelLogLine{"#Lobby", "second", when}));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  EXPECT_EQ(read_file(root / "logs" / channel_log_file_name("#Lobby", local)), "line #Lobby\r\nsecond\r\n");
}

TEST_F(TempLogs, LinksAreNotFollowed) {
  const auto when = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  fs::create_symlink(root / "target", root / "logs" / channel_log_file_name("#trap", local));
  const auto refused = append_channel_log_line(root / "logs", ChannelLogLine{"#trap", "x", when});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "open-failed");
  EXPECT_FALSE(fs::exists(root / "target"));

  fs::create_directory_symlink(root / "logs", root / "linked-logs");
  EXPECT_FALSE(append_channel_log_line(root / "linked-logs", ChannelLogLine{"#room", "x", when}));
}

TEST(ChannelLogLines, HandOffCountsRefusals) {
  auto [sender, receiver] = rt::mpsc::bounded<ChannelLogMessage>(1);
  const std::optional<runtime_bootstrap::channel_log::ChannelLogSender> writer{sender};
  std::atomic<bool> enabled{false};
  channel_log_failures().reset();
  const auto now = std::chrono::system_clock::now();

  log_channel_join_part(writer, enabled, event_at(ChannelLogEventKind::Joined), now);
  EXPECT_FALSE(receiver.try_recv());
  EXPECT_EQ(channel_log_failures().consecutive(), 0u);

  enabled = true;
  log_channel_join_part(writer, enabled, event_at(ChannelLogEventKind::Joined), now);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) log_channel_join_part(writer, enabled, event_at(ChannelLogEventKind::Parted), now);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_CHANNEL_LOG_DEGRADED queue-full consecutive=1\n"
            "KORVANE_CHANNEL_LOG_DEGRADED queue-full consecutive=2\n"
            "KORVANE_CHANNEL_LOG_DEGRADED queue-full consecutive=3\n"
            "KORVANE_CHANNEL_LOG_DEGRADED queue-full consecutive=5\n"
            "KORVANE_CHANNEL_LOG_DEGRADED queue-full consecutive=9\n");
  auto queued = receiver.try_recv();
  ASSERT_TRUE(queued);
  const auto& line = std::get<ChannelLogLine>(*queued);
  EXPECT_EQ(line.channel, "#room");
  EXPECT_EQ(line.text, "[07:05:09] bob joined");
  channel_log_failures().reset();
}

}  // namespace
}  // namespace korvane::channel_membership
