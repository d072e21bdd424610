#include "admin/operations/backup_restore/import_job_state.hpp"

#include <gtest/gtest.h>

namespace korvane::backup_restore {
namespace {

using namespace import_state;

TEST(ImportJobState, EachStateHasItsCompactForm) {
  struct Case {
    ImportJobState state;
    std::string json;
  };
  const std::vector<Case> cases = {
      {Idle{}, R"({"state":"idle"})"},
      {Hashing{0, 0}, R"({"state":"hashing","done":0,"total":0})"},
      {Hashing{120, 450}, R"({"state":"hashing","done":120,"total":450})"},
      {Writing{}, R"({"state":"writing"})"},
      {Restarting{}, R"({"state":"restarting"})"},
      {Done{"main-pre-import-1.sqlite", JsonText{R"({"users":3})"}, std::nullopt},
       R"({"state":"done","backupFile":"main-pre-import-1.sqlite","details":{"users":3},"linksApplied":null})"},
      {Done{"b.sqlite", JsonText{"[]"}, false},
       R"({"state":"done","backupFile":"b.sqlite","details":[],"linksApplied":false})"},
      {Changed{}, R"({"state":"changed"})"},
      {Failed{JsonText{R"({"error":"restart"})"}}, R"({"state":"failed","error":{"error":"restart"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_import_job_state(c.state), c.json);
}

TEST(ImportJobState, JobEndsReplaceTheStateAndEmptyTheFiles) {
  struct Case {
    std::string name;
    ImportJobEnd end;
    bool restart_fails;
    ImportJobState expected;
  };
  const std::vector<Case> cases = {
      {"no result", JobEndedWithoutResult{}, false, Failed{JsonText{R"({"error":"job"})"}}},
      {"restart", JobTakesEffectAtRestart{}, false, Restarting{}},
      {"restart refused", JobTakesEffectAtRestart{}, true,
       Failed{JsonText{R"({"error":"restart"})"}}},
      {"changed", JobChangedItems{}, false, Changed{}},
      {"report", JobFailedWithReport{JsonText{R"({"x":1})"}}, false, Failed{JsonText{R"({"x":1})"}}},
  };
  for (const auto& c : cases) {
    ImportJobShared shared;
    shared.set_files({{"users.txt", 10}});
    shared.start_job();
    EXPECT_EQ(shared.snapshot().job, ImportJobState(Hashing{0, 0}));
    ::testing::internal::CaptureStderr();
    shared.end_job(c.end, [&]() -> std::expected<void, std::string> {
      if (c.restart_fails) return std::unexpected(std::string("no supervisor"));
      return {};
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shared.snapshot().job, c.expected) << c.name;
    EXPECT_TRUE(shared.snapshot().files.empty()) << c.name;
    EXPECT_EQ(err.empty(), !c.restart_fails) << c.name << err;
  }
}

TEST(ImportJobState, TheStatusRouteAnswersTheDocumentOr503) {
  ImportJobShared shared;
  shared.set_files({{"users.txt", 10}});
  auto ok = answer_import_status(shared, [] {
    return std::expected<std::optional<JsonText>, std::optional<std::string>>(std::nullopt);
  });
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"files":[{"name":"users.txt","size":10}],"job":{"state":"idle"},"lastResult":null})");
  ::testing::internal::CaptureStderr();
  auto failed = answer_import_status(shared, [] {
    return std::expected<std::optional<JsonText>, std::optional<std::string>>(
        std::unexpected(std::optional<std::string>("disk gone")));
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_FACENAP_IMPORT_STATUS_DEGRADED error=disk gone\n");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body, R"({"error":"import-unavailable"})");
}

}  // namespace
}  // namespace korvane::backup_restore
