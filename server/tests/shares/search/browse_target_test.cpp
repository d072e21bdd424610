#include <gtest/gtest.h>

#include "../../state/session_registry/registry_test_support.hpp"
#include "share_search_fixture.hpp"
#include "shares/search/browse_target.hpp"

namespace korvane::shares::browse_target_test {

using namespace search_test_support;
namespace registry_support = session_registry::testing;

class ShareBrowseTarget : public ShareSearchTest {
 protected:
  SessionHandle online(const std::string& name, std::uint8_t n, bool cloaked = false, std::uint8_t level = 1) {
    auto handle = registry_->reserve_additional_session(name, registry_support::session_id(n)).value();
    // A user with two sessions must hold an account.
    auto identity = registry_support::identity_of(name, level, registry_support::account(static_cast<std::uint8_t>(name[0])));
    identity.cloaked = cloaked;
    EXPECT_TRUE(registry_->commit_session(handle, registry_support::commit_of(identity)).has_value());
    return handle;
  }

  std::vector<std::string> browse(const std::string& name, std::uint8_t requester_level) {
    auto target = resolve_browse_target(*registry_, name, requester_level);
    if (!target) return {"(not online)"};
    std::vector<std::string> names;
    EXPECT_TRUE(visit_browse_list(repository(), target->sessions, [&names](const BrowseRowView& row) {
                  names.emplace_back(row.filename);
                  return true;
                }).has_value());
    return names;
  }

  std::shared_ptr<session_registry::SessionRegistry> registry_ = session_registry::SessionRegistry::create();
};

TEST_F(ShareBrowseTarget, MissingCloakedAndSharingUsers) {
  const auto al_first = online("al", 1);
  const auto al_second = online("al", 2);
  const auto cy = online("cy", 3, true, 2);
  online("bo", 4);
  spool(al_first, "al", {mp3_file("one.mp3"), mp3_file("both.mp3")});
  spool(al_second, "al", {mp3_file("two.mp3"), mp3_file("both.mp3")});
  spool(cy, "cy", {mp3_file("hidden.mp3")});

  struct BrowseCase {
    std::string name;
    std::string user;
    std::uint8_t requester_level;
    std::vector<std::string> files;
  };
  const std::vector<BrowseCase> cases = {
      {"a user who is not online", "zed", 4, {"(not online)"}},
      {"a cloaked user, asked by a User", "cy", 1, {"(not online)"}},
      {"a cloaked user, asked by a Moderator", "cy", 2, {"hidden.mp3"}},
      {"a user online without shares", "bo", 1, {}},
      // Every session in turn; the second copy of a file is a duplicate and is listed once.
      {"a user sharing from two sessions", "al", 1, {"one.mp3", "both.mp3", "two.mp3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(browse(c.user, c.requester_level), c.files);
  }
  auto target = resolve_browse_target(*registry_, "al", 1);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->sessions, (std::vector<SessionHandle>{al_first, al_second}));
}

TEST_F(ShareBrowseTarget, TheFirstFailingReadEndsTheList) {
  const auto al = online("al", 1);
  spool(al, "al", {mp3_file("one.mp3")});
  repository().health().record(ShareStorageFailure::Io);
  std::vector<SessionHandle> sessions{al};
  auto rows = visit_browse_list(repository(), sessions, [](const BrowseRowView&) { return true; });
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), ShareError::storage("ensure-share-storage-healthy", ShareStorageFailure::Io));
}

}  // namespace korvane::shares::browse_target_test
