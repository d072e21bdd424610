#include "app/import/facenap_source.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"

namespace korvane::facenap_import {
namespace {

namespace fs = std::filesystem;
using facenap::FaceNapImportErrorKind;

// An installation folder the test writes from the file formats, CP932 with CR LF.
class Installation {
 public:
  Installation() {
    write("users", "# version 3\r\n"
                   // name, password form, level, downloads, uploads, last IP, last seen, state bits, 3 unread
                   "alice abcdefghijklmnop 1 0 0 10.0.0.1 1700000000 0 0 0 0\r\n"
                   "\"two words\" abcdefghijklmnop 1 0 0 10.0.0.1 1700000000 0 0 0 0\r\n");
    write("config", "[Server]\r\nReportHost=nap.example\r\n");
    write("servers", "# Version 2\r\n");
  }
  void write(const std::string& name, std::string_view bytes) const {
    std::ofstream(dir_.dir() / name, std::ios::binary) << bytes;
  }
  void remove(const std::string& name) const { fs::remove(dir_.dir() / name); }
  std::string folder() const { return dir_.dir().string(); }

 private:
  db::testing::TempDatabase dir_;
};

std::expected<FaceNapSource, facenap::FaceNapImportError> load(const Installation& installation) {
  std::ostringstream diagnostics;
  return load_facenap_source(installation.folder(), 1700000000, diagnostics);
}

TEST(FaceNapSource, AFolderWithoutBansOrMotdHasNoneOfEither) {
  const Installation installation;
  const auto source = load(installation);
  ASSERT_TRUE(source.has_value()) << facenap::display_import_error(source.error());
  EXPECT_FALSE(source->bans_sha256.has_value());
  EXPECT_FALSE(source->motd_sha256.has_value());
  EXPECT_TRUE(source->bans.bans.empty());
  EXPECT_EQ(source->settings.settings.server_fqdn, "nap.example");
  EXPECT_EQ(source->users_sha256.size(), 64u);
  ASSERT_EQ(source->users.size(), 1u);
  EXPECT_EQ(source->users_file.name_of(source->users[0]), "alice");
  EXPECT_EQ(source->rejected_name_lines, std::vector<std::uint64_t>{3});
}

TEST(FaceNapSource, ReadsEveryFileBeforeParsingAndParsesInItsOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // written over the good installation
    std::vector<std::string> removed;
    std::string expected_id;
  };
  const std::vector<Case> cases = {
      {"no users file, a malformed config", {{"config", "[Server\r\n"}}, {"users"}, "unreadable"},
      {"a bad bans line before a bad users header",
       {{"users", "no header\r\n"}, {"bans", "spam 10.0.0.1 Op notanumber reason\r\n"}}, {}, "bans"},
      {"a bad motd before a bad users header", {{"users", "no header\r\n"}, {"motd", "line\n"}}, {}, "motd-bare-lf"},
      {"a bad users header before a bad config", {{"users", "no header\r\n"}, {"config", "[Server\r\n"}}, {},
       "users-missing-version-3-header"},
      {"a servers entry naming this server in capitals",
       {{"config", "[Server]\r\nReportHost=Nap.Example\r\n"},
        // host, port, my password, remote password, authentication, compression, relink, comment, forced IP
        {"servers", "# Version 2\r\nnap.example 8888 mine theirs 1 0 60 \"\" \"\"\r\n"}},
       {}, "servers"},
      {"a motd line over the client limit", {{"motd", std::string(8193, 'a') + "\r\n"}}, {}, "motd-line-too-long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Installation installation;
    for (const auto& [name, bytes] : c.files) installation.write(name, bytes);
    for (const auto& name : c.removed) installation.remove(name);
    const auto source = load(installation);
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(facenap::import_error_id(source.error()), c.expected_id) << facenap::display_import_error(source.error());
  }
}

TEST(FaceNapSource, AServersEntryNamingThisServerNamesItsLineAndHost) {
  const Installation installation;
  installation.write("servers", "# Version 2\r\n"
                                "peer.example 8888 mine theirs 1 0 60 \"\" \"\"\r\n"   // line 2
                                "nap.example 8888 mine theirs 1 0 60 \"\" \"\"\r\n");  // line 3: this server
  const auto source = load(installation);
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(facenap::display_import_error(source.error()),
            "FaceNap servers line 3 (host) names this server ([Server] ReportHost)");
}

TEST(FaceNapSource, MeasuresTheMotdOnTheWireAndSkipsCommentLines) {
  struct Case {
    const char* name;
    std::string motd;
    std::optional<std::uint64_t> refused_line;
    std::uint64_t size = 0;
  };
  const std::string kanji = "\xe6\xbc\xa2";  // one character: 3 bytes in UTF-8, 2 in CP932
  const std::vector<Case> cases = {
      {"a long comment line", ";" + std::string(20000, 'x'), std::nullopt},
      {"8192 ASCII characters", std::string(8192, 'a'), std::nullopt},
      {"8193 after a comment line", ";note\n" + std::string(8193, 'a'), 2, 8193},
      {"UTF-8 longer than CP932", std::string(8190, 'a') + kanji, 1, 8193},
      {"no CP932 form, by its UTF-8 length", std::string(8189, 'a') + "\xf0\x9f\x98\x80", 1, 8193},
      {"a CR before the line feed is not counted", std::string(8192, 'a') + "\r\nb", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    facenap::FaceNapConfigImport settings;
    settings.settings.client_payload_limits.default_max_payload = 8192;
    const auto attached = attach_imported_motd(settings, c.motd);
    if (!c.refused_line) {
      EXPECT_TRUE(attached.has_value());
      EXPECT_EQ(settings.settings.motd, c.motd);
      continue;
    }
    ASSERT_FALSE(attached.has_value());
    const auto* fault = std::get_if<facenap::FaceNapMotdError>(&attached.error().file_fault);
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->line, *c.refused_line);
    EXPECT_EQ(fault->length, c.size);
    EXPECT_EQ(fault->limit, 8192u);
  }
}

}  // namespace
}  // namespace korvane::facenap_import
