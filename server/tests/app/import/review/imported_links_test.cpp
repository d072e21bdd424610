#include "app/import/review/imported_links.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "review_files.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_review {
namespace {

using namespace testing;
using db::testing::TempDatabase;

std::vector<facenap::FaceNapLinkedServer> servers(std::initializer_list<std::pair<const char*, int>> links) {
  std::string bytes(kServersHeader);
  for (const auto& [host, port] : links) bytes += servers_line(host, port);
  return facenap::parse_facenap_servers(bytes).value();
}

class ImportedLinksTest : public ::testing::Test {
 protected:
  ImportedLinksTest() {
    auto connection = temp.connect();
    // A stored link whose host differs from an imported one only in letter case, and another.
    db::testing::exec(connection,
                      "INSERT INTO linked_servers (hostname, port, enabled, password_ciphertext, "
                      "remote_password_ciphertext, auth_mode, compression_mode, reconnect_seconds, comment, "
                      "network_build) VALUES ('Hub.Example.org', 8888, 0, x'00', x'00', 'resolve', 'none', 60, "
                      "'', '18'), ('other.example.org', 9000, 0, x'00', x'00', 'resolve', 'none', 60, '', '18')");
  }

  TempDatabase temp;
  db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
};

TEST_F(ImportedLinksTest, StoredLinksOfTheSameHostAndPortAreOverwritten) {
  const auto links = servers({{"hub.example.org", 8888},     // line 2: the stored one, another case
                              {"hub2.example.org", 8888},    // line 3: another host
                              {"other.example.org", 9000}});  // line 4
  const auto plan = plan_imported_links(links, "korvane.example", std::nullopt, database);
  ASSERT_TRUE(plan.has_value()) << facenap::display_import_error(plan.error());
  EXPECT_EQ(plan->overwritten, (std::vector<std::string>{"hub.example.org:8888", "other.example.org:9000"}));
  EXPECT_EQ(plan->rows, (std::vector<LinkPlanRow>{{0, true}, {1, true}, {2, true}}));
  EXPECT_EQ(build_links_preview(*plan), (RecordsPreview{3, 1, plan->overwritten, std::nullopt}));

  const auto empty = plan_imported_links({}, "korvane.example", std::nullopt, database);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(build_links_preview(*empty), (RecordsPreview{0, 0, {}, std::nullopt}));
}

TEST_F(ImportedLinksTest, ALinkToThisServerIsRefused) {
  const auto links = servers({{"peer.example", 8888}, {"korvane.example", 8888}});  // lines 2 and 3
  struct Case {
    const char* own_host;
    std::optional<std::uint64_t> refused_line;
  };
  const std::vector<Case> cases = {
      {"korvane.example", 3}, {"KORVANE.Example", 3}, {"korvane.example.", std::nullopt}, {"korvane", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own_host);
    const auto plan = plan_imported_links(links, c.own_host, std::nullopt, database);
    if (!c.refused_line) {
      EXPECT_TRUE(plan.has_value());
      continue;
    }
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().kind, facenap::FaceNapImportErrorKind::Servers);
    const auto& fault = std::get<facenap::ServersFileError>(plan.error().file_fault);
    EXPECT_EQ(fault.line, c.refused_line);
    EXPECT_EQ(fault.field, facenap::ServersFileField::Host);
    EXPECT_EQ(facenap::import_error_id(plan.error()), "servers");
  }
}

TEST_F(ImportedLinksTest, OnlyAnUncheckedRedirectEntryClearsTheRedirectFlag) {
  const auto links = servers({{"a.example", 8888}, {"b.example", 8888}, {"c.example", 8888}});
  const std::vector<facenap::RedirectTarget> redirects = {
      {"a.example:8888", false},  // matches, unchecked
      {"b.example:8888", true},   // matches, checked
      {"c.example:8889", false},  // another port
  };
  const auto plan = plan_imported_links(links, "korvane.example", redirects, database);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->rows, (std::vector<LinkPlanRow>{{0, false}, {1, true}, {2, true}}));
}

}  // namespace
}  // namespace korvane::facenap_review
