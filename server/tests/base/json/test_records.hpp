#pragma once
// Records declared only for the tests: each exercises one corner of the engine.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"

namespace korvane::json::testing {

enum class Exposure : std::uint8_t { loopback, lan, external };
inline std::span<const std::string_view> variant_names(Exposure) {
  static constexpr std::array<std::string_view, 3> kNames = {"loopback", "lan", "external"};
  return kNames;
}

enum class Level : std::uint8_t { leech, user, moderator, admin, elite };
inline std::span<const std::string_view> variant_names(Level) {
  static constexpr std::array<std::string_view, 5> kNames = {"leech", "user", "moderator",
                                                             "admin", "elite"};
  return kNames;
}

enum class Combination : std::uint8_t { either, both };
inline std::span<const std::string_view> variant_names(Combination) {
  static constexpr std::array<std::string_view, 2> kNames = {"or", "and"};
  return kNames;
}

// Refuses unknown keys; one key of each presence.
struct Access {
  Exposure exposure = Exposure::loopback;
  std::optional<std::string> motd;
  std::uint16_t port = 8888;
};
inline const RecordSpec& record_spec(const Access*) {
  static constexpr std::array kFields = {
      field<&Access::exposure>("exposure"),
      field<&Access::motd>("motd", Presence::optional),
      field<&Access::port>("port", Presence::defaulted),
  };
  static constexpr RecordSpec kSpec{"AccessDocument", UnknownKeys::refuse, kFields};
  return kSpec;
}

// One optional key per number kind.
struct Numbers {
  std::optional<std::uint8_t> u8;
  std::optional<std::uint16_t> u16;
  std::optional<std::uint32_t> u32;
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> i64;
  std::optional<bool> flag;
  std::optional<std::string> text;
  std::optional<Combination> combination;
};
inline const RecordSpec& record_spec(const Numbers*) {
  static constexpr std::array kFields = {
      field<&Numbers::u8>("u8", Presence::optional),
      field<&Numbers::u16>("u16", Presence::optional),
      field<&Numbers::u32>("u32", Presence::optional),
      field<&Numbers::u64>("u64", Presence::optional),
      field<&Numbers::i64>("i64", Presence::optional),
      field<&Numbers::flag>("flag", Presence::optional),
      field<&Numbers::text>("text", Presence::optional),
      field<&Numbers::combination>("combination", Presence::optional),
  };
  static constexpr RecordSpec kSpec{"Numbers", UnknownKeys::refuse, kFields};
  return kSpec;
}

// A usize of its own, so its word shows in refusals.
struct Size {
  std::uint64_t size = 0;
};
inline const RecordSpec& record_spec(const Size*) {
  static constexpr std::array kFields = {field<&Size::size, UsizeCodec>("size")};
  static constexpr RecordSpec kSpec{"Size", UnknownKeys::refuse, kFields};
  return kSpec;
}

// Nested records in a list, for paths.
struct Rule {
  std::string channel_name;
  std::vector<Level> levels;
  Combination combination = Combination::either;
};
inline const RecordSpec& record_spec(const Rule*) {
  static constexpr std::array kFields = {
      field<&Rule::channel_name>("channelName"),
      field<&Rule::levels>("levels"),
      field<&Rule::combination>("combination", Presence::defaulted),
  };
  static constexpr RecordSpec kSpec{"Rule", UnknownKeys::refuse, kFields};
  return kSpec;
}

struct Rules {
  std::vector<Rule> rules;
  std::vector<std::vector<Rule>> groups;
};
inline const RecordSpec& record_spec(const Rules*) {
  static constexpr std::array kFields = {
      field<&Rules::rules>("rules", Presence::defaulted),
      field<&Rules::groups>("groups", Presence::defaulted),
  };
  static constexpr RecordSpec kSpec{"Rules", UnknownKeys::refuse, kFields};
  return kSpec;
}

// Defaults between required keys, and a last key that may be left off in the array form.
struct Peer {
  std::string host;
  std::uint16_t port = 8888;
  bool enabled = true;
  std::string key;
  std::optional<std::string> comment;
};
inline const RecordSpec& record_spec(const Peer*) {
  static constexpr std::array kFields = {
      field<&Peer::host>("host"),
      field<&Peer::port>("port", Presence::defaulted),
      field<&Peer::enabled>("enabled", Presence::defaulted),
      field<&Peer::key>("key"),
      field<&Peer::comment>("comment", Presence::optional_may_be_left_off,
                            WriteRule::omit_when_absent),
  };
  static constexpr RecordSpec kSpec{"Peer", UnknownKeys::refuse, kFields};
  return kSpec;
}

// Skips unknown keys.
struct Loose {
  std::optional<std::string> name;
};
inline const RecordSpec& record_spec(const Loose*) {
  static constexpr std::array kFields = {field<&Loose::name>("name", Presence::optional)};
  static constexpr RecordSpec kSpec{"Loose", UnknownKeys::skip, kFields};
  return kSpec;
}

// No keys at all.
struct Empty {};
inline const RecordSpec& record_spec(const Empty*) {
  static constexpr RecordSpec kSpec{"Empty", UnknownKeys::refuse, {}};
  return kSpec;
}

// Nests itself: "[" * n + "]" * n is n declared levels (node, list, node, ...).
struct Node {
  std::vector<Node> children;
};
inline const RecordSpec& record_spec(const Node*) {
  static constexpr std::array kFields = {
      field<&Node::children>("c", Presence::defaulted),
  };
  static constexpr RecordSpec kSpec{"Node", UnknownKeys::refuse, kFields};
  return kSpec;
}

}  // namespace korvane::json::testing
