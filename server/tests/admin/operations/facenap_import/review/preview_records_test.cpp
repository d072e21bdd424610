// The review records as the preview reply and the staged import request write them: the
// preview's keys in byte order with absent sections and optional keys left out, the confirmed
// preview in its declared order and read back by its keys, the staged passwords by line.

#include "admin/operations/facenap_import/review/preview_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/record_reader.hpp"

namespace korvane::import_review {
namespace {

using admin::ImportTarget;

std::string written(const ImportPreview& preview) { return write_import_preview(preview).value(); }

TEST(ImportPreviewWriting, SectionsAndOptionalKeys) {
  ImportPreview bans_only{.targets = {ImportTarget::Bans}, .restart_required = false};
  bans_only.bans = RecordsPreview{.imported = 3, .added = 2, .overwritten = {"bob!*"}, .skipped = 0};

  ImportPreview users_only{.targets = {ImportTarget::Users}};
  users_only.users = UsersPreview{
      .layout = std::nullopt,
      .imported = 2,
      .added = 1,
      .overwritten = {{.name = "Alice", .new_name = "alice", .level = 2, .new_level = 1}},
      .not_imported = {{.line = 4, .name = std::nullopt, .reason = "undecodable"},
                       {.line = 6, .name = "x\x01y", .reason = "invalid-name"}},
      .password_reissue = {"carol"},
      .cleared_leech_activity = 1,
  };

  ImportPreview links_only{.targets = {ImportTarget::Links}};
  links_only.links = RecordsPreview{.imported = 1, .added = 1};

  ImportPreview everything{.targets = {ImportTarget::Settings, ImportTarget::Users, ImportTarget::Bans,
                                       ImportTarget::Channels, ImportTarget::Links},
                           .restart_required = true};
  everything.settings = SettingsPreview{.overwritten = {"logOutput", "logging"},
                                        .channels_to_create = 2,
                                        .warnings = {"max-channels-total-at-most-registered-channels",
                                                     "max-channels-total-at-most-registered-channels"}};
  everything.users = UsersPreview{.layout = "slavanap"};
  everything.bans = RecordsPreview{.skipped = 5};
  everything.channels = ChannelsPreview{.layout = "facenap", .imported = 1, .added = 0,
                                        .overwritten = {"Lobby"}, .unused_motd_files = {"chmotd.#gone"}};
  everything.links = RecordsPreview{};

  const std::pair<ImportPreview, std::string_view> cases[] = {
      {bans_only, R"({"bans":{"added":2,"imported":3,"overwritten":["bob!*"],"skipped":0},"restartRequired":false,"targets":["bans"]})"},
      {users_only,
       R"({"restartRequired":false,"targets":["users"],"users":{"added":1,"clearedLeechActivity":1,"imported":2,)"
       R"("notImported":[{"line":4,"name":null,"reason":"undecodable"},{"line":6,"name":"x\u0001y","reason":"invalid-name"}],)"
       R"("overwritten":[{"level":2,"name":"Alice","newLevel":1,"newName":"alice"}],"passwordReissue":["carol"]}})"},
      {links_only, R"({"links":{"added":1,"imported":1,"overwritten":[]},"restartRequired":false,"targets":["links"]})"},
      {everything,
       R"({"bans":{"added":0,"imported":0,"overwritten":[],"skipped":5},)"
       R"("channels":{"added":0,"imported":1,"layout":"facenap","overwritten":["Lobby"],"unusedMotdFiles":["chmotd.#gone"]},)"
       R"("links":{"added":0,"imported":0,"overwritten":[]},"restartRequired":true,)"
       R"("settings":{"channelsToCreate":2,"overwritten":["logOutput","logging"],)"
       R"("warnings":["max-channels-total-at-most-registered-channels","max-channels-total-at-most-registered-channels"]},)"
       R"("targets":["settings","users","bans","channels","links"],)"
       R"("users":{"added":0,"clearedLeechActivity":0,"imported":0,"layout":"slavanap","notImported":[],"overwritten":[],"passwordReissue":[]}})"},
  };
  for (const auto& [preview, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(written(preview), text);
  }
}

TEST(ConfirmedPreviewRecord, WrittenInDeclaredOrderAndReadBackByItsKeys) {
  EXPECT_EQ(json::write_json(ConfirmedPreview{}).value(),
            R"({"settings":[],"users":[],"notImportedUsers":[],"bans":[],"channels":[],"links":[]})");

  const ConfirmedPreview full{.settings = {"ban", "motd"},
                              .users = {{"alice", 1}, {"Bob", 4}},
                              .not_imported_users = {3, 9},
                              .bans = {"*!10.0.0.1"},
                              .channels = {"#lobby"},
                              .links = {"hub.example:8888"}};
  const std::string text =
      R"({"settings":["ban","motd"],"users":[["alice",1],["Bob",4]],"notImportedUsers":[3,9],)"
      R"("bans":["*!10.0.0.1"],"channels":["#lobby"],"links":["hub.example:8888"]})";
  EXPECT_EQ(json::write_json(full).value(), text);
  EXPECT_EQ(json::read_stored<ConfirmedPreview>(text).value(), full);

  // The reader takes the six keys in any order.
  const auto shuffled = json::read_stored<ConfirmedPreview>(
      R"({"links":[],"channels":[],"bans":[],"notImportedUsers":[],"users":[["a",0]],"settings":[]})");
  ASSERT_TRUE(shuffled.has_value());
  EXPECT_EQ(shuffled->users, (std::vector<ConfirmedUser>{{"a", 0}}));
}

TEST(ConfirmedPreviewRecord, RefusesWhatIsNotItsShape) {
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"settings":[],"users":[],"notImportedUsers":[],"bans":[],"channels":[],"links":[],"extra":1})",
       "unknown field `extra`"},
      {R"({"settings":[],"users":[["a"]],"notImportedUsers":[],"bans":[],"channels":[],"links":[]})",
       "invalid length 1"},
      {R"({"settings":[],"users":[["a",1,2]],"notImportedUsers":[],"bans":[],"channels":[],"links":[]})",
       "trailing"},
      {R"({"settings":[],"users":[[1,"a"]],"notImportedUsers":[],"bans":[],"channels":[],"links":[]})",
       "invalid type"},
      {R"({"settings":[],"users":[],"notImportedUsers":[],"bans":[],"channels":[]})", "missing field `links`"},
  };
  for (const auto& [text, refusal] : refused) {
    SCOPED_TRACE(text);
    const auto read = json::read_stored<ConfirmedPreview>(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().text_with_path().find(refusal), std::string::npos) << read.error().text_with_path();
  }
}

TEST(StagedPasswordsRecord, EntriesInAscendingLineOrder) {
  EXPECT_EQ(json::write_json(StagedPasswords{}).value(), R"({"by_line":{}})");
  StagedPasswords passwords;
  passwords.by_line[12] = {"c2VhbGVkMTI=", "$argon2id$twelve"};
  passwords.by_line[3] = {"c2VhbGVkMw==", "$argon2id$three"};
  const std::string text =
      R"({"by_line":{"3":{"stored":"c2VhbGVkMw==","hash":"$argon2id$three"},)"
      R"("12":{"stored":"c2VhbGVkMTI=","hash":"$argon2id$twelve"}}})";
  EXPECT_EQ(json::write_json(passwords).value(), text);
  EXPECT_EQ(json::read_stored<StagedPasswords>(text).value(), passwords);
}

TEST(StagedPasswordsRecord, ALineKeyMustBeADecimalNumber) {
  for (std::string_view key : {"", "x", "-1", "3a", "18446744073709551616"}) {
    SCOPED_TRACE(key);
    const std::string text = R"({"by_line":{")" + std::string(key) + R"(":{"stored":"s","hash":"h"}}})";
    EXPECT_FALSE(json::read_stored<StagedPasswords>(text).has_value());
  }
  EXPECT_FALSE(json::read_stored<StagedPasswords>(R"({"by_line":[]})").has_value());
}

}  // namespace
}  // namespace korvane::import_review
