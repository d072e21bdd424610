// Wire text conversions, the report's server rows, entry lookups and shared-handle readers.

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "app/serve_support/entry_lookups.hpp"
#include "app/serve_support/report_server_rows.hpp"
#include "app/serve_support/service_handles.hpp"
#include "app/serve_support/wire_text_conversion.hpp"

namespace korvane::serve_support {
namespace {

const std::string kHiraganaA = "\xE3\x81\x82";      // あ in UTF-8
const std::string kHiraganaACp932 = "\x82\xA0";     // あ in CP932
const std::string kNotCp932 = "\x82";               // a lead byte alone
const std::string kNoCp932Form = "\xF0\x9F\x98\x80";  // an emoji

TEST(WireTextConversion, DecodesStrictlyInEitherEncoding) {
  EXPECT_EQ(decode_wire_text(kHiraganaA, true), kHiraganaA);
  EXPECT_EQ(decode_wire_text(kHiraganaACp932, false), kHiraganaA);
  EXPECT_EQ(decode_wire_text(kHiraganaACp932, true), std::nullopt);
  EXPECT_EQ(decode_wire_text(kNotCp932, false), std::nullopt);
}

TEST(WireTextConversion, TranscodesOnlyBetweenDifferentEncodings) {
  struct Case {
    std::string bytes;
    bool from_utf8;
    bool to_utf8;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {kNotCp932, false, false, kNotCp932},  // equal flags: copied, not checked
      {kNotCp932, false, true, std::nullopt},
      {kHiraganaACp932, false, true, kHiraganaA},
      {kHiraganaA, true, false, kHiraganaACp932},
      {kNoCp932Form, true, false, std::nullopt},
      {"\xFF", true, true, "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(transcode_wire_text(c.bytes, c.from_utf8, c.to_utf8), c.expected) << c.bytes;
}

TEST(ReportServerRows, ThisServerFirstAndNeverAHub) {
  protocol_text::ExtendedReportRow local{"here", 8888, 1, 10, 2, 3, "Admin", true};
  EXPECT_EQ(build_report_server_rows(local, {}).size(), 1u);
  std::vector<protocol_text::ExtendedReportRow> linked{{"b", 1, 0, 0, 0, 0, "", true}, {"a", 2, 0, 0, 0, 0, "", false}};
  const auto rows = build_report_server_rows(local, linked);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "here");
  EXPECT_FALSE(rows[0].excluded);
  EXPECT_EQ(rows[1].name, "b");
  EXPECT_TRUE(rows[1].excluded);
  EXPECT_EQ(rows[2].name, "a");
}

struct Channel {
  std::string name;
  bool private_flag;
  bool anonymous_flag;
  std::string topic;
  std::string motd;
};

TEST(EntryLookups, ListsEveryUnflaggedSharedChannelInOrder) {
  const std::map<std::string, Channel> channels{{"a", {"A", true, false, "t1", "m1"}},
                                                {"b", {"B", false, false, "t2", "m2"}},
                                                {"c", {"C", false, true, "t3", "m3"}},
                                                {"d", {"D", false, false, "t4", "m4"}}};
  const auto view = [](const auto& entry) {
    const Channel& c = entry.second;
    return SharedChannelEntryView{c.name, c.private_flag, c.anonymous_flag, c.topic, c.motd};
  };
  auto position = channels.begin();
  std::vector<SharedChannelListing> listed;
  while (auto next = next_unflagged_shared_channel(position, channels.end(), view)) listed.push_back(*next);
  EXPECT_EQ(listed, (std::vector<SharedChannelListing>{{"B", "t2", "m2"}, {"D", "t4", "m4"}}));
}

TEST(EntryLookups, FindsTheManagementEntryByItsExactKey) {
  using Entry = std::tuple<std::string, std::string, std::string>;
  std::vector<Entry> entries{{"management", "x", "y"}, {"Management ", "x", "y"}, {"Management", "en", "ja"},
                             {"Management", "later", "later"}};
  EXPECT_EQ(find_management_entry(entries.begin(), entries.end()),
            (std::optional<std::pair<std::string, std::string>>{{"en", "ja"}}));
  EXPECT_EQ(find_management_entry(entries.begin(), entries.begin() + 2), std::nullopt);
}

TEST(ServiceHandles, TheCapacityReaderFollowsTheCell) {
  auto capacity = std::make_shared<session_registry::SessionCapacity>(100);
  const auto read = session_capacity_reader(capacity);
  EXPECT_EQ(read(), 100u);
  capacity->set(250);
  EXPECT_EQ(read(), 250u);
}

TEST(ServiceHandles, TheSupervisorFactoryNeedsTheLinkRuntime) {
  struct LinkRuntime {
    int id;
  };
  const auto make = [](std::shared_ptr<LinkRuntime> runtime) { return runtime->id; };
  EXPECT_FALSE(server_links_supervisor_factory(std::shared_ptr<LinkRuntime>(), make).has_value());
  auto factory = server_links_supervisor_factory(std::make_shared<LinkRuntime>(LinkRuntime{7}), make);
  ASSERT_TRUE(factory.has_value());
  EXPECT_EQ((*factory)(), 7);
  EXPECT_EQ((*factory)(), 7);
}

}  // namespace
}  // namespace korvane::serve_support
