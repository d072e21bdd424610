// The staged import request as its file holds it: compact, keys in their fixed order, the files
// as their sealed texts sorted by name, and read strictly, so that a request another version or a
// damaged file wrote is refused whole instead of half applied.

#include "admin/operations/facenap_import/review/staged_request_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/json/record_reader.hpp"

namespace korvane::import_review {
namespace {

using admin::ImportTarget;

constexpr std::string_view kConfirmedEmpty =
    R"({"settings":[],"users":[],"notImportedUsers":[],"bans":[],"channels":[],"links":[]})";

std::string request_text(std::string_view members) {
  return std::string(R"({"version":3,"targets":["settings"],)") + std::string(members) +
         R"("passwords":{"by_line":{}},"confirmed":)" + std::string(kConfirmedEmpty) + R"(,"actor":"root"})";
}

TEST(RestartRequestRecord, WrittenCompactlyInItsKeyOrder) {
  RestartRequest request;
  request.targets = {ImportTarget::Links, ImportTarget::Settings, ImportTarget::Channels};
  // Sealed texts as the writer gives them; the record neither seals nor opens them.
  request.files = {{"config", "c2VhbGVkIGNvbmZpZw=="}, {"chmotd.#Lobby", "c2VhbGVkIG1vdGQ="}, {"channels", ""}};
  request.passwords.by_line[12] = {"c2VhbGVk", "$argon2id$12"};
  request.passwords.by_line[9] = {"c2VhbA==", "$argon2id$9"};
  request.confirmed.users = {{"alice", 2}};
  request.confirmed.not_imported_users = {4};
  request.actor = "root";
  const std::string text =
      R"({"version":3,"targets":["settings","channels","links"],"channels":null,)"
      R"("files":{"channels":"","chmotd.#Lobby":"c2VhbGVkIG1vdGQ=","config":"c2VhbGVkIGNvbmZpZw=="},)"
      R"("passwords":{"by_line":{"9":{"stored":"c2VhbA==","hash":"$argon2id$9"},)"
      R"("12":{"stored":"c2VhbGVk","hash":"$argon2id$12"}}},)"
      R"("confirmed":{"settings":[],"users":[["alice",2]],"notImportedUsers":[4],"bans":[],"channels":[],)"
      R"("links":[]},"actor":"root"})";
  EXPECT_EQ(json::write_json(request).value(), text);
  EXPECT_EQ(json::read_stored<RestartRequest>(text).value(), request);

  request.channels = std::set<std::string>{"#b", "#a"};
  const std::string with_choice = json::write_json(request).value();
  EXPECT_NE(with_choice.find(R"("channels":["#a","#b"],"files")"), std::string::npos) << with_choice;
  EXPECT_EQ(json::read_stored<RestartRequest>(with_choice).value(), request);
}

TEST(RestartRequestRecord, ChannelsLeftOutReadAsNoChoice) {
  const auto read = json::read_stored<RestartRequest>(request_text(R"("files":{},)"));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_FALSE(read->channels.has_value());
}

TEST(RestartRequestRecord, RefusesWhatIsNotItsShape) {
  const std::pair<std::string, std::string_view> refused[] = {
      {request_text(R"("files":{},"extra":1,)"), "unknown field `extra`"},
      {request_text(R"("files":{},"files":{},)"), "duplicate field `files`"},
      {request_text(R"("files":{"users":"YQ==","users":"Yg=="},)"), "duplicate field `users`"},
      // The bytes in the clear, as an array of byte values, or any other value than a string.
      {request_text(R"("files":{"users":[97,98]},)"), "invalid type"},
      {request_text(R"("files":{"users":256},)"), "invalid type"},
      {request_text(R"("files":{"users":null},)"), "invalid type"},
      {request_text(R"("files":"YQ==",)"), "invalid type"},
      {request_text(""), "missing field `files`"},
      {R"({"version":3,"targets":["everything"],"files":{},"passwords":{"by_line":{}},"confirmed":)" +
           std::string(kConfirmedEmpty) + R"(,"actor":"root"})",
       "unknown variant"},
      {R"({"version":3,"targets":[],"files":{},"passwords":{"by_line":{"1":{"stored":"x"}}},"confirmed":)" +
           std::string(kConfirmedEmpty) + R"(,"actor":"root"})",
       "missing field `hash`"},
      {R"({"version":3,"targets":[],"files":{},"passwords":{"by_line":{}},"confirmed":{"settings":[]},"actor":"r"})",
       "missing field `users`"},
      {request_text(R"("files":{},)") + " x", "trailing"},
  };
  for (const auto& [text, refusal] : refused) {
    SCOPED_TRACE(text);
    const auto read = json::read_stored<RestartRequest>(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().text().find(refusal), std::string::npos) << read.error().text();
  }
}

}  // namespace
}  // namespace korvane::import_review
