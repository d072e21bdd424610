#include "app/process/data_root/data_root_error.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "data_roots/scratch_dir.hpp"

namespace korvane::lib {
namespace {

using test_helpers::ScratchDir;

TEST(DataRootErrorLine, IsCompactJsonInFieldOrder) {
  const DataRootError error{"/srv/k\xc3\xa4", "create-data-root", "fix \"it\"\\now",
                            std::string("tab\there\x01\x7f line\nend")};
  EXPECT_EQ(data_root_error_line(error),
            "{\"stage\":\"create-data-root\",\"path\":\"/srv/k\xc3\xa4\",\"recovery\":\"fix \\\"it\\\"\\\\now\","
            "\"source\":\"tab\\there\\u0001\x7f line\\nend\"}");
}

TEST(DataRootErrorLine, APathThatIsNotUtf8GivesTheSerializeErrorLine) {
  const DataRootError error{"/srv/\xff", "create-data-root", "r", "s"};
  EXPECT_EQ(data_root_error_line(error),
            R"({"stage":"serialize-error","source":"path contains invalid UTF-8 characters"})");
}

TEST(DataRootErrorLine, IoErrorsShowTheSystemMessageAndNumber) {
  const auto error = io_data_root_error("read-data-root", "/x", std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(error.recovery, "correct the path or permissions and retry");
  EXPECT_EQ(error.source, "No such file or directory (os error 2)");
}

std::expected<void, DataRootError> check(const std::filesystem::path& given) {
  auto canonical = canonicalize_data_root(given);
  if (!canonical) return std::unexpected(io_data_root_error("validate-data-root-owner", given, canonical.error()));
  auto fd = open_canonical_directory(*canonical);
  if (!fd) return std::unexpected(io_data_root_error("validate-data-root-owner", given, fd.error()));
  return validate_data_root_permissions(DataRootDirectory{*canonical, std::move(*fd)}, given);
}

TEST(ValidateDataRootPermissions, ModesOpenToGroupOrOthersAreRefused) {
  ScratchDir scratch;
  struct Case {
    mode_t mode;
    std::string source;  // empty: accepted
  };
  const Case cases[] = {
      {0700, ""},
      {04700 | 02000 | 01000, ""},  // set-id and sticky bits are not looked at
      {0750, "data root is accessible by group or others (mode 750)"},
      {0701, "data root is accessible by group or others (mode 701)"},
      {0007, "data root is accessible by group or others (mode 007)"},
  };
  const auto root = scratch / "root";
  ASSERT_TRUE(std::filesystem::create_directory(root));
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
    const auto checked = check(root);
    if (c.source.empty()) {
      EXPECT_TRUE(checked.has_value()) << std::oct << c.mode;
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << std::oct << c.mode;
    EXPECT_EQ(checked.error().stage, "validate-data-root-permissions");
    EXPECT_EQ(checked.error().source, c.source);
    EXPECT_EQ(checked.error().recovery, "restrict the data root to its owner with chmod 700 " + root.native());
  }
}

TEST(ValidateDataRootPermissions, ALinkIsJudgedByItsTargetAndReportedByTheGivenPath) {
  ScratchDir scratch;
  const auto target = scratch / "target";
  const auto link = scratch / "link";
  ASSERT_TRUE(std::filesystem::create_directory(target));
  std::filesystem::create_directory_symlink(target, link);
  ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
  EXPECT_TRUE(check(link).has_value());
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  const auto refused = check(link);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().path, link);
}

TEST(ValidateDataRootPermissions, TheOwnerIsCheckedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  ScratchDir scratch;
  const auto root = scratch / "foreign";
  ASSERT_TRUE(std::filesystem::create_directory(root));
  ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
  const auto refused = check(root);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, "validate-data-root-owner");
  EXPECT_EQ(refused.error().source, "data root is owned by uid 65534, not by the effective uid 0");
  EXPECT_EQ(refused.error().recovery,
            "run korvane-server as the user that owns the data root (the systemd unit sample uses "
            "User=korvane), or change the owner of the data root with chown");
}

}  // namespace
}  // namespace korvane::lib
