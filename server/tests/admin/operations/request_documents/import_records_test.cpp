// The import's small records as written: the five target words, and a channel to create with
// its keys in byte order, its topic always present and zero written as a number; and the bodies
// of the scan, preview and apply routes as they read.

#include "admin/operations/request_documents/import_records.hpp"

#include <gtest/gtest.h>

#include "base/json/record_reader.hpp"
#include "document_cases.hpp"

namespace korvane::admin {
namespace {

TEST(ImportTarget, WrittenAsItsWord) {
  const std::pair<ImportTarget, std::string_view> cases[] = {
      {ImportTarget::Settings, R"("settings")"}, {ImportTarget::Users, R"("users")"},
      {ImportTarget::Bans, R"("bans")"},         {ImportTarget::Channels, R"("channels")"},
      {ImportTarget::Links, R"("links")"},
  };
  for (const auto& [target, text] : cases) {
    json::Writer writer;
    json::Codec<ImportTarget>::write(writer, target);
    EXPECT_EQ(writer.finish().value(), text);
  }
}

TEST(ChannelToCreate, WrittenWithItsKeysInByteOrder) {
  const std::pair<ChannelToCreate, std::string_view> cases[] = {
      {{"lobby", "", 0, 0}, R"({"level":0,"memberLimit":0,"name":"lobby","topic":""})"},
      {{"#jp", "話題 \"x\"", 65535, 255}, R"({"level":255,"memberLimit":65535,"name":"#jp","topic":"話題 \"x\""})"},
  };
  for (const auto& [channel, text] : cases) {
    EXPECT_EQ(json::write_json(channel).value(), text);
    EXPECT_EQ(json::read_stored<ChannelToCreate>(text).value(), channel);
  }
}

TEST(ChannelToCreate, AListIsAnArrayInListOrder) {
  EXPECT_EQ(write_channels_to_create({}).value(), "[]");
  EXPECT_EQ(write_channels_to_create({{"b", "", 1, 2}, {"a", "t", 3, 4}}).value(),
            R"([{"level":2,"memberLimit":1,"name":"b","topic":""},{"level":4,"memberLimit":3,"name":"a","topic":"t"}])");
}

std::expected<PreviewRequest, json::ReadError> read_preview(std::string_view body) {
  return json::read_stored<PreviewRequest>(body);
}
std::expected<ApplyRequest, json::ReadError> read_apply(std::string_view body) {
  return json::read_stored<ApplyRequest>(body);
}
std::expected<ScanRequest, json::ReadError> read_scan(std::string_view body) {
  return json::read_stored<ScanRequest>(body);
}

TEST(PreviewRequest, TargetsAndChannelsReadAsSets) {
  using T = ImportTarget;
  testing::expect_reads<PreviewRequest>(
      read_preview,
      {
          {R"({"folder":"/f","targets":["bans","users","users"]})", {"/f", {T::Users, T::Bans}, std::nullopt}},
          {R"({"folder":"/f","targets":[]})", {"/f", {}, std::nullopt}},
          {R"({"folder":"/f","targets":["channels"],"channels":null})", {"/f", {T::Channels}, std::nullopt}},
          {R"({"folder":"/f","targets":["channels"],"channels":[]})", {"/f", {T::Channels}, std::set<std::string>{}}},
          {R"({"folder":"/f","targets":["links","settings"],"channels":["#b","#A","#b"]})",
           {"/f", {T::Settings, T::Links}, std::set<std::string>{"#A", "#b"}}},
          {R"({"folder":"/f","targets":[{"users":null}]})", {"/f", {T::Users}, std::nullopt}},
          {R"(["/f",["bans"]])", {"/f", {T::Bans}, std::nullopt}},
      });
}

TEST(PreviewRequest, Refusals) {
  testing::expect_refusals<PreviewRequest>(
      read_preview,
      {
          {R"({"folder":"/f","targets":["Users"]})",
           "targets[0]: unknown variant `Users`, expected one of `settings`, `users`, `bans`, `channels`, `links` at line 1 column 33"},
          {R"({"folder":"/f","targets":["accounts"]})",
           "targets[0]: unknown variant `accounts`, expected one of `settings`, `users`, `bans`, `channels`, `links` at line 1 column 36"},
          {R"({"folder":"/f","targets":"users"})",
           "targets: invalid type: string \"users\", expected a sequence at line 1 column 32"},
          {R"({"folder":"/f","targets":[],"channels":[1]})",
           "channels[0]: invalid type: integer `1`, expected a string at line 1 column 41"},
          {R"({"targets":[]})", "missing field `folder` at line 1 column 14"},
          {R"({"folder":"/f","targets":[],"extra":0})",
           "extra: unknown field `extra`, expected one of `folder`, `targets`, `channels` at line 1 column 35"},
          {R"(["/f"])", "invalid length 1, expected struct PreviewRequest with 3 elements at line 1 column 6"},
      });
}

TEST(ApplyAndScanRequests, ReadAndRefusals) {
  testing::expect_reads<ApplyRequest>(read_apply, {{R"({"folder":"/f","previewId":0})", {"/f", 0}},
                                                   {R"({"previewId":18446744073709551615,"folder":"/f"})",
                                                    {"/f", 18446744073709551615u}}});
  testing::expect_refusals<ApplyRequest>(
      read_apply,
      {
          {R"({})", "missing field `folder` at line 1 column 2"},
          {R"({"folder":"/f"})", "missing field `previewId` at line 1 column 15"},
          {R"({"folder":"/f","previewId":-1})",
           "previewId: invalid value: integer `-1`, expected u64 at line 1 column 29"},
          {R"({"folder":"/f","previewId":1.5})",
           "previewId: invalid type: floating point `1.5`, expected u64 at line 1 column 30"},
          {R"({"folder":"/f","previewId":"1"})",
           "previewId: invalid type: string \"1\", expected u64 at line 1 column 30"},
      });
  testing::expect_reads<ScanRequest>(read_scan, {{R"({"folder":"/srv/facenap"})", {"/srv/facenap"}}});
  testing::expect_refusals<ScanRequest>(
      read_scan, {
                     {R"({})", "missing field `folder` at line 1 column 2"},
                     {R"({"folder":"/f","x":1})", "x: unknown field `x`, expected `folder` at line 1 column 18"},
                 });
}

}  // namespace
}  // namespace korvane::admin
