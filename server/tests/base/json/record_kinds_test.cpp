// The value kinds and write rules that stored settings records declare: a second key name,
// keys only read, keys written only away from their default, fixed-length arrays, IPv4 text
// and internally tagged records, on both roads.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "base/json/ipv4_address.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/tagged_union.hpp"
#include "base/json/value_tree.hpp"

namespace korvane::json::kinds {
namespace {

struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};
struct Keyed {
  std::string key;
  std::uint16_t size = 1;
  friend bool operator==(const Keyed&, const Keyed&) = default;
};
const RecordSpec& record_spec(const Keyed*) {
  static constexpr std::array kFields = {field<&Keyed::key>("key"),
                                         field<&Keyed::size>("size", Presence::defaulted)};
  static constexpr RecordSpec kSpec{"Keyed", UnknownKeys::refuse, kFields};
  return kSpec;
}
using Lock = std::variant<Off, Keyed>;
const TaggedUnionSpec& tagged_union_spec(const Lock*) {
  static constexpr std::array<std::string_view, 2> kWords = {"off", "keyed"};
  static constexpr TaggedUnionSpec kSpec{"Lock", "kind", kWords};
  return kSpec;
}

struct Tuning {
  std::uint32_t limit = 5;
  friend bool operator==(const Tuning&, const Tuning&) = default;
};
const RecordSpec& record_spec(const Tuning*) {
  static constexpr std::array kFields = {field<&Tuning::limit>("limit", Presence::defaulted)};
  static constexpr RecordSpec kSpec{"Tuning", UnknownKeys::refuse, kFields};
  return kSpec;
}

struct Kinds {
  std::string name;
  std::optional<std::vector<std::string>> old_names;
  std::array<std::uint8_t, 2> pair = {1, 2};
  std::optional<Ipv4Address> address;
  Tuning tuning;
  std::uint64_t settle = 10;
  Lock lock;
  friend bool operator==(const Kinds&, const Kinds&) = default;
};
const RecordSpec& record_spec(const Kinds*) {
  static constexpr std::array kFields = {
      also_read_as(field<&Kinds::name>("name", Presence::defaulted), "alias"),
      skipped_field("gone"),
      field<&Kinds::old_names>("oldNames", Presence::defaulted, WriteRule::never),
      field<&Kinds::pair>("pair", Presence::defaulted),
      field<&Kinds::address>("address", Presence::defaulted),
      field_unless_default<&Kinds::tuning>("tuning"),
      field_unless_default<&Kinds::settle>("settle"),
      field<&Kinds::lock>("lock", Presence::defaulted),
  };
  static constexpr RecordSpec kSpec{"Kinds", UnknownKeys::refuse, kFields};
  return kSpec;
}

TEST(RecordKinds, ReadAndWritten) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"{}", R"({"name":"","pair":[1,2],"address":null,"lock":{"kind":"off"}})"},
      {R"({"alias":"n","gone":{"x":[1]},"oldNames":["a"],"tuning":{"limit":5},"settle":10})",
       R"({"name":"n","pair":[1,2],"address":null,"lock":{"kind":"off"}})"},
      {R"({"pair":[0,255],"address":"10.0.0.255","tuning":{},"settle":0})",
       R"({"name":"","pair":[0,255],"address":"10.0.0.255","settle":0,"lock":{"kind":"off"}})"},
      {R"({"tuning":{"limit":6},"lock":{"size":2,"kind":"keyed","key":"k"}})",
       R"({"name":"","pair":[1,2],"address":null,"tuning":{"limit":6},"lock":{"kind":"keyed","key":"k","size":2}})"},
      {R"({"lock":["keyed","k"]})",
       R"({"name":"","pair":[1,2],"address":null,"lock":{"kind":"keyed","key":"k","size":1}})"},
      {R"({"lock":{"x":[1],"kind":"off","kind2":2}})",
       R"({"name":"","pair":[1,2],"address":null,"lock":{"kind":"off"}})"},
      {R"(["n",5,null,[3,4],"0.0.0.0"])",
       R"({"name":"n","pair":[3,4],"address":"0.0.0.0","lock":{"kind":"off"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = read_stored<Kinds>(c.text);
    ASSERT_TRUE(record.has_value()) << record.error().text();
    EXPECT_EQ(write_json(*record).value(), c.written);
    auto value = parse_to_value(c.text);
    ASSERT_TRUE(value.has_value());
    auto from_value = read_from_value<Kinds>(*value);
    ASSERT_TRUE(from_value.has_value()) << from_value.error().text();
    EXPECT_EQ(*from_value, *record);
  }
}

TEST(RecordKinds, Refusals) {
  struct Case {
    std::string text;
    std::string text_message;  // with position and path as a request answer would show them
  };
  const std::vector<Case> cases = {
      {R"({"name":"a","alias":"b"})", "duplicate field `name` at line 1 column 19"},
      {R"({"x":1})",
       "x: unknown field `x`, expected one of `name`, `alias`, `gone`, `oldNames`, `pair`, "
       "`address`, `tuning`, `settle`, `lock` at line 1 column 4"},
      {R"({"pair":[1]})", "pair: invalid length 1, expected an array of length 2 at line 1 column 11"},
      {R"({"pair":[1,2,3]})", "pair: trailing characters at line 1 column 14"},
      {R"({"pair":{}})", "pair: invalid type: map, expected an array of length 2 at line 1 column 8"},
      {R"({"address":"1.2.3.256"})", "address: invalid IPv4 address syntax at line 1 column 22"},
      {R"({"address":"1.2.3.4 "})", "address: invalid IPv4 address syntax at line 1 column 21"},
      {R"({"address":true})", "address: invalid type: boolean `true`, expected IPv4 address at line 1 column 15"},
      {R"({"lock":{"kind":"keyed"}})", "lock: missing field `key` at line 1 column 24"},
      {R"({"lock":{"kind":"keyed","key":"k","size":-1}})",
       "lock.size: invalid value: integer `-1`, expected u16 at line 1 column 44"},
      {R"({"lock":{}})", "lock: missing field `kind` at line 1 column 10"},
      {R"({"lock":[]})", "lock: invalid length 0, expected internally tagged enum Lock at line 1 column 10"},
      {R"({"lock":7})", "lock: invalid type: integer `7`, expected internally tagged enum Lock at line 1 column 9"},
      {R"({"lock":{"kind":null}})", "lock.kind: invalid type: null, expected variant identifier at line 1 column 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = read_stored<Kinds>(c.text);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().text_with_path(), c.text_message);
  }
}

TEST(RecordKinds, Ipv4Text) {
  for (std::string_view good : {"0.0.0.0", "255.255.255.255", "192.0.2.1"}) {
    auto address = parse_ipv4_address(good);
    ASSERT_TRUE(address.has_value()) << good;
    EXPECT_EQ(format_ipv4_address(*address), good);
  }
  for (std::string_view bad : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.1000", "1..2.3",
                               "-1.2.3.4", "1.2.3.4/8", "::1"}) {
    EXPECT_FALSE(parse_ipv4_address(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace korvane::json::kinds
