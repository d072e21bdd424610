// The real korvane-server's inventory-facenap over installation folders that the tests make:
// the files with their SHA-256, and a hostile folder whose FIFO and outward link are reported
// without being read.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "digest.hpp"
#include "hex_text.hpp"
#include "data_roots/scratch_dir.hpp"
#include "binary/server_process.hpp"

namespace korvane::end_to_end {
namespace facenap_inventory_end_to_end {

using namespace test_helpers;

struct FixtureFile {
  std::string name;
  std::string bytes;
};

// CP932 text with CR LF line ends, as a FaceNap installation writes it.
const FixtureFile kFixture[] = {
    {"users",
     "# version 3\r\n"
     // name テスト, password form, level 1, downloads 0, uploads 0, last IP, last seen, state bits, points, 3 unread
     "\x83\x65\x83\x58\x83\x67 abcdefghijklmnop 1 0 0 10.0.0.1 1700000000 0 5 0 0 0\r\n"},
    {"bans",
     // name pattern, address pattern, admin, banned-at, reason
     "spam 10.0.0.* Op 1700000000 \x8d\x72\x82\xe7\x82\xb5\r\n"},
    {"servers",
     "# Version 2\r\n"
     // host, port, my password, remote password, authentication, compression, relink, comment, forced IP
     "peer.example 8888 mine theirs 1 0 60 \"\" \"\"\r\n"},
    {"config", "[Server]\r\nReportHost=korvane.example\r\n"},
};

std::string sha256_hex(std::string_view bytes) { return encoding::encode_hex_lower(encoding::sha256(bytes)); }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The report line of one entry, from its path to the end of its SHA-256 field.
std::string line_of(const std::string& report, const std::string& name) {
  const std::string start = "path=\"" + name + "\"\t";
  const std::size_t at = report.find(start);
  if (at == std::string::npos) return {};
  return report.substr(at, report.find('\n', at) - at);
}

TEST(EndToEnd, InventoryListsTheInstallationFilesWithTheirDigests) {
  ScratchDir scratch;
  const auto folder = scratch / "facenap";
  std::filesystem::create_directory(folder);
  for (const auto& file : kFixture) write_file(folder / file.name, file.bytes);
  ServerProcess process({"inventory-facenap", "--source", folder.native()});
  const auto result = process.finish_within(std::chrono::seconds(20));
  ASSERT_TRUE(result.has_value()) << "inventory-facenap did not end";
  EXPECT_EQ(result->exit_code, 0) << result->err;
  EXPECT_EQ(result->err, "");
  EXPECT_TRUE(result->out.starts_with("root=\"" + folder.native() + "\"\n")) << result->out;
  for (const auto& file : kFixture) {
    const std::string line = line_of(result->out, file.name);
    EXPECT_NE(line.find("\ttype=Some(RegularFile)\tsize=Some(" + std::to_string(file.bytes.size()) + ")\t"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\tsha256=Some(\"" + sha256_hex(file.bytes) + "\")\tsymlink=false\tescape=false"
                        "\tunreadable=false"),
              std::string::npos)
        << line;
  }
}

TEST(EndToEnd, InventoryReportsAFifoAndAnOutwardLinkWithoutReadingThem) {
  ScratchDir scratch;
  const auto folder = scratch / "facenap";
  std::filesystem::create_directory(folder);
  write_file(scratch / "secret", "outside the installation");
  // A FIFO that nobody writes: opening it for reading would wait for ever.
  ASSERT_EQ(::mkfifo((folder / "users").c_str(), 0600), 0);
  std::filesystem::create_symlink(scratch / "secret", folder / "bans");
  write_file(folder / "config", kFixture[3].bytes);
  ServerProcess process({"inventory-facenap", "--source", folder.native()});
  const auto result = process.finish_within(std::chrono::seconds(2));
  ASSERT_TRUE(result.has_value()) << "inventory-facenap did not end within 2 s";
  EXPECT_EQ(result->exit_code, 0) << result->err;
  EXPECT_EQ(result->err, "");
  const std::string users = line_of(result->out, "users");
  EXPECT_NE(users.find("\ttype=Some(Other)\t"), std::string::npos) << result->out;
  EXPECT_NE(users.find("\tsha256=None\tsymlink=false"), std::string::npos) << users;
  const std::string bans = line_of(result->out, "bans");
  EXPECT_NE(bans.find("\ttype=Some(Symlink)\t"), std::string::npos) << result->out;
  EXPECT_NE(bans.find("\tsha256=None\tsymlink=true\tescape=true"), std::string::npos) << bans;
  // Nothing of the link's target reached the report.
  EXPECT_EQ(result->out.find(sha256_hex("outside the installation")), std::string::npos);
  EXPECT_NE(line_of(result->out, "config").find(sha256_hex(kFixture[3].bytes)), std::string::npos);
}

}  // namespace facenap_inventory_end_to_end
}  // namespace korvane::end_to_end
