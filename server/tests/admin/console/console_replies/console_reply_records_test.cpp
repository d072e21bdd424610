// The console bridge's reply records: keys in their order, absent values left out (never null),
// the session rows' ports as numbers beside the whois ports as texts, the file row's sorted keys
// and the sent-payload row.

#include "admin/console/console_replies/console_reply_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/value_tree.hpp"

namespace korvane::console_replies {
namespace {

ConsoleWhoisDocument offline(std::string name) {
  ConsoleWhoisDocument document;
  document.name = std::move(name);
  document.level = "User";
  return document;
}

TEST(ConsoleWhoisDocument, WritesOnlyTheKeysItHas) {
  ConsoleWhoisDocument known_offline = offline("bob");
  known_offline.last_seen = 1700000000;
  known_offline.channels = "";

  ConsoleWhoisDocument online = offline("alice");
  online.online = true;
  online.level = "Elite";
  online.online_seconds = 42;
  online.channels = "#a #b";
  online.status = "Active";
  online.shared = 10;
  online.downloads = 1;
  online.uploads = 2;
  online.speed = 7;
  online.software = "nap 1.0";
  online.total_downloads = 3;
  online.total_uploads = 4;
  online.ip = "10.0.0.1";
  online.connecting_port = "6699";
  online.data_port = "0";
  online.server = "here";
  online.last_seen = 5;
  online.terminals.push_back({.ip = "10.0.0.1", .connecting_port = 6699, .data_port = 0,
                              .software = "nap 1.0", .login_at = 1700000000});

  const struct {
    ConsoleWhoisDocument document;
    std::string expected;
  } cases[] = {
      {offline("bob"), R"({"online":false,"name":"bob","level":"User"})"},
      // An empty text is a value and is written; the console hides it.
      {known_offline, R"({"online":false,"name":"bob","level":"User","channels":"","lastSeen":1700000000})"},
      {online,
       R"({"online":true,"name":"alice","level":"Elite","onlineSeconds":42,"channels":"#a #b","status":"Active",)"
       R"("shared":10,"downloads":1,"uploads":2,"speed":7,"software":"nap 1.0","totalDownloads":3,"totalUploads":4,)"
       R"("ip":"10.0.0.1","connectingPort":"6699","dataPort":"0","server":"here","lastSeen":5,)"
       R"("terminals":[{"ip":"10.0.0.1","connectingPort":6699,"dataPort":0,"software":"nap 1.0","loginAt":1700000000}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(serialize_console_whois(c.document), c.expected);
  }
}

TEST(ConsoleWhoisDocument, TextThatIsNotUtf8FailsTheWholeDocument) {
  EXPECT_FALSE(serialize_console_whois(offline("\xff")).has_value());
}

TEST(ConsoleSessionRow, LeavesOutAnUnknownAddressOnly) {
  EXPECT_EQ(serialize_console_session_row({.ip = std::nullopt, .connecting_port = 65535, .data_port = 1,
                                           .software = "", .login_at = 0}),
            R"({"connectingPort":65535,"dataPort":1,"software":"","loginAt":0})");
}

TEST(ConsoleChannelDocuments, MembersAndChannels) {
  const std::vector<ConsoleMemberRow> members = {{"alice", 12, 3}, {"bob", 0, 255}};
  EXPECT_EQ(serialize_console_members("#chat", members),
            R"({"channel":"#chat","members":[{"username":"alice","sharedFiles":12,"linkSpeed":3},)"
            R"({"username":"bob","sharedFiles":0,"linkSpeed":255}]})");
  EXPECT_EQ(serialize_console_members("#empty", {}), R"({"channel":"#empty","members":[]})");
  EXPECT_EQ(serialize_console_member(members[0]), R"({"username":"alice","sharedFiles":12,"linkSpeed":3})");
  const std::vector<std::string> channels = {"#a", "#b"};
  EXPECT_EQ(serialize_console_channels(channels), R"({"channels":["#a","#b"]})");
  EXPECT_EQ(serialize_console_channels({}), R"({"channels":[]})");
}

TEST(ConsoleBrowseReply, RowsInTheirArrayAndTheMessageLast) {
  ConsoleBrowseRows rows;
  EXPECT_EQ(serialize_console_browse(true, rows, std::nullopt), R"({"complete":true,"files":[],"message":null})");
  ASSERT_TRUE(rows.add(128, "C:\\mp3\\a.mp3", 44100, 215, 3441234));
  // A name that is not UTF-8 is refused and leaves the rows as they were.
  EXPECT_FALSE(rows.add(1, "\xff", 2, 3, 4));
  ASSERT_TRUE(rows.add(0, "b \"q\"", 0, 0, 18446744073709551615u));
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(serialize_console_browse(false, rows, "not all"),
            R"({"complete":false,"files":[{"bitrate":128,"filename":"C:\\mp3\\a.mp3","frequency":44100,"seconds":215,)"
            R"("size":3441234},{"bitrate":0,"filename":"b \"q\"","frequency":0,"seconds":0,)"
            R"("size":18446744073709551615}],"message":"not all"})");
}

TEST(PayloadSizeRow, SizeThenLimit) {
  EXPECT_EQ(serialize_payload_size(2048, 4096), R"({"size":2048,"limit":4096})");
  EXPECT_EQ(serialize_payload_size(0, 18446744073709551615u), R"({"size":0,"limit":18446744073709551615})");
}

}  // namespace
}  // namespace korvane::console_replies
