#include "app/import/facenap/file_readers/servers_file.hpp"

#include <gtest/gtest.h>

namespace korvane::facenap {
namespace {

using ServerField = ServersFileField;
using ServerFault = ServersFileFault;

const std::string kServersHeader = "# Version 2\r\n";

// host, port, my password, remote password, authentication, compression, relink, comment, forced IP
std::string server_line(std::string_view host = "Peer.Example", std::string_view port = "8888",
                        std::string_view mine = "mine", std::string_view theirs = "theirs",
                        std::string_view authentication = "1", std::string_view compression = "0",
                        std::string_view relink = "5", std::string_view comment = "\"\"",
                        std::string_view forced_ip = "\"\"") {
  return std::string(host) + " " + std::string(port) + " " + std::string(mine) + " " + std::string(theirs) + " " +
         std::string(authentication) + " " + std::string(compression) + " " + std::string(relink) + " " +
         std::string(comment) + " " + std::string(forced_ip) + "\r\n";
}

TEST(ServersFile, ReadsAServerLine) {
  const auto parsed = parse_facenap_servers(kServersHeader +
                                            // comment: 接続先 (CP932)
                                            server_line("Peer.Example", "08888", "mine", "theirs", "1", "3", "60",
                                                        "\"\x90\xda\x91\xb1\x90\xe6 hub\"", "10.0.0.1") +
                                            "\r\n# skipped\r\n");
  ASSERT_TRUE(parsed.has_value()) << facenap_servers_error_text(parsed.error());
  ASSERT_EQ(parsed->size(), 1u);
  const FaceNapLinkedServer& server = (*parsed)[0];
  EXPECT_EQ(server.host, "peer.example");
  EXPECT_EQ(server.port, 8888);
  EXPECT_EQ(server.my_password.expose().view(), "mine");
  EXPECT_EQ(server.remote_password.expose().view(), "theirs");
  EXPECT_TRUE(server.authentication);
  EXPECT_EQ(server.compression, LinkCompression::Max);
  EXPECT_EQ(server.relink_seconds, 3600u);
  EXPECT_EQ(server.comment, "\u63a5\u7d9a\u5148 hub");
  EXPECT_EQ(server.forced_ip, (Ipv4Octets{10, 0, 0, 1}));
  EXPECT_EQ(server.line, 2u);

  const auto only_header = parse_facenap_servers(kServersHeader);
  ASSERT_TRUE(only_header.has_value());
  EXPECT_TRUE(only_header->empty());
}

TEST(ServersFile, RelinkAndCompressionValues) {
  const struct {
    std::string_view relink;
    std::optional<std::uint64_t> seconds;
  } relinks[] = {{"0", std::nullopt}, {"5", 300}, {"60", 3600}, {"61", 61}, {"35791", 35791}};
  for (const auto& c : relinks) {
    const auto parsed = parse_facenap_servers(kServersHeader + server_line("h", "1", "m", "t", "0", "0", c.relink));
    ASSERT_TRUE(parsed.has_value()) << c.relink;
    EXPECT_EQ((*parsed)[0].relink_seconds, c.seconds) << c.relink;
  }
  const struct {
    std::string_view compression;
    LinkCompression mode;
  } modes[] = {{"0", LinkCompression::None}, {"2", LinkCompression::Auto}, {"3", LinkCompression::Max}};
  for (const auto& c : modes) {
    const auto parsed = parse_facenap_servers(kServersHeader + server_line("h", "1", "m", "t", "0", c.compression));
    ASSERT_TRUE(parsed.has_value()) << c.compression;
    EXPECT_EQ((*parsed)[0].compression, c.mode);
  }
}

TEST(ServersFile, Refusals) {
  const std::string long_password(1025, 'p');
  const struct {
    std::string bytes;
    ServersFileError error;
  } cases[] = {
      {"", {std::nullopt, std::nullopt, ServerFault::MissingVersionHeader}},
      {"# version 2\r\n", {1, std::nullopt, ServerFault::MissingVersionHeader}},
      {"# Version 2 \r\n", {1, std::nullopt, ServerFault::MissingVersionHeader}},
      {"# Version 2\n", {1, std::nullopt, ServerFault::LineFeedWithoutCarriageReturn}},
      {kServersHeader + "a\rb\r\n", {2, std::nullopt, ServerFault::CarriageReturnWithoutLineFeed}},
      {kServersHeader + std::string("a\0b\r\n", 5), {2, std::nullopt, ServerFault::ContainsNul}},
      {kServersHeader + "a b c d e f g h\r\n", {2, std::nullopt, ServerFault::FieldCount, 8}},
      {kServersHeader + "a b c d e f g h i j\r\n", {2, std::nullopt, ServerFault::FieldCount, 10}},
      {kServersHeader + server_line("\"\""), {2, ServerField::Host, ServerFault::Empty}},
      {kServersHeader + server_line("\xe9x"), {2, ServerField::Host, ServerFault::NotGraphicAscii}},
      {kServersHeader + server_line(std::string(254, 'h')), {2, ServerField::Host, ServerFault::TooLong}},
      {kServersHeader + server_line("h", "0"), {2, ServerField::Port, ServerFault::OutOfRange}},
      {kServersHeader + server_line("h", "65536"), {2, ServerField::Port, ServerFault::OutOfRange}},
      {kServersHeader + server_line("h", "1234567890123456789012345"), {2, ServerField::Port, ServerFault::OutOfRange}},
      {kServersHeader + server_line("h", "+80"), {2, ServerField::Port, ServerFault::NotDecimal}},
      {kServersHeader + server_line("h", "8a"), {2, ServerField::Port, ServerFault::NotDecimal}},
      {kServersHeader + server_line("h", "1", "\"my secret\""), {2, ServerField::MyPassword, ServerFault::NotGraphicAscii}},
      {kServersHeader + server_line("h", "1", "a\"b"), {2, ServerField::MyPassword, ServerFault::ContainsDoubleQuote}},
      {kServersHeader + server_line("h", "1", long_password), {2, ServerField::MyPassword, ServerFault::TooLong}},
      {kServersHeader + server_line("h", "1", "m", "\"\""), {2, ServerField::RemotePassword, ServerFault::Empty}},
      {kServersHeader + server_line("h", "1", "m", "t", "2"), {2, ServerField::Authentication, ServerFault::NotZeroOrOne}},
      {kServersHeader + server_line("h", "1", "m", "t", "0", "1"), {2, ServerField::Compression, ServerFault::FastestCompression}},
      {kServersHeader + server_line("h", "1", "m", "t", "0", "4"), {2, ServerField::Compression, ServerFault::UnknownCompression}},
      {kServersHeader + server_line("h", "1", "m", "t", "0", "02"), {2, ServerField::Compression, ServerFault::UnknownCompression}},
      {kServersHeader + server_line("h", "1", "m", "t", "0", "0", "35792"), {2, ServerField::Relink, ServerFault::OutOfRange}},
      {kServersHeader + server_line("h", "1", "m", "t", "0", "0", "-1"), {2, ServerField::Relink, ServerFault::NotDecimal}},
      {kServersHeader + server_line("h", "1", "m", "t", "0", "0", "1", "\"a\tb\""), {2, ServerField::Comment, ServerFault::ControlCharacter}},
      {kServersHeader + server_line("h", "1", "m", "t", "0", "0", "1", "\x82"), {2, ServerField::Comment, ServerFault::NotCp932}},
      {kServersHeader + server_line("h", "1", "m", "t", "0", "0", "1", "c", "010.0.0.1"), {2, ServerField::ForcedIp, ServerFault::NotIpv4Address}},
      {kServersHeader + server_line("h", "1", "m", "t", "0", "0", "1", "c", "10.0.0"), {2, ServerField::ForcedIp, ServerFault::NotIpv4Address}},
      // hosts compared in lower case, ports not at all
      {kServersHeader + "\r\n" + server_line("Example.NET", "1") + "# x\r\n" + server_line("example.net", "2"),
       {5, ServerField::Host, ServerFault::DuplicateHost, 0, 3}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_facenap_servers(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.bytes;
    EXPECT_EQ(parsed.error(), c.error) << c.bytes;
  }
}

TEST(ServersFile, ErrorTexts) {
  const struct {
    ServersFileError error;
    std::string_view text;
    std::string_view id;
  } cases[] = {
      {{5, ServerField::Port, ServerFault::OutOfRange}, "FaceNap servers line 5 (port) is out of range", "out-of-range"},
      {{std::nullopt, std::nullopt, ServerFault::MissingVersionHeader}, "FaceNap servers does not start with '# Version 2'",
       "missing-version-2-header"},
      {{2, std::nullopt, ServerFault::FieldCount, 8}, "FaceNap servers line 2 has 8 fields instead of 9", "field-count"},
      {{5, ServerField::Host, ServerFault::DuplicateHost, 0, 3}, "FaceNap servers line 5 (host) repeats the host of line 3",
       "duplicate-host"},
      {{4, ServerField::Compression, ServerFault::FastestCompression},
       "FaceNap servers line 4 (compression) is 1 (fastest), which has no decided Korvane mode",
       "fastest-compression-undecided"},
      {{4, ServerField::Host, ServerFault::NamesThisServer}, "FaceNap servers line 4 (host) names this server ([Server] ReportHost)",
       "same-as-server-name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(facenap_servers_error_text(c.error), c.text);
    EXPECT_EQ(servers_file_fault_id(c.error.fault), c.id);
  }
}

}  // namespace
}  // namespace korvane::facenap
