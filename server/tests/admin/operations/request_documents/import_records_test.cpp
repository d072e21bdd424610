// The import's two small records as written: the five target words, and a channel to create
// with its keys in byte order, its topic always present and zero written as a number.

#include "admin/operations/request_documents/import_records.hpp"

#include <gtest/gtest.h>

#include "base/json/record_reader.hpp"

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

}  // namespace
}  // namespace korvane::admin
