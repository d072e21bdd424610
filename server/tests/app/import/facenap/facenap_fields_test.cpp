#include "app/import/facenap/facenap_fields.hpp"
#include "app/import/facenap/first_seen_index.hpp"
#include "app/import/facenap/first_seen_keys.hpp"
#include "app/import/facenap/keyed_hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::facenap {
namespace {

TEST(FaceNapFields, Numbers) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> count;  // parse_count_field
    std::optional<std::uint64_t> plain;  // parse_plain_decimal
    std::optional<std::int64_t> signed_value;
  } cases[] = {
      {"0", 0, 0, 0},
      {"007", 7, 7, 7},
      {"+3", 3, std::nullopt, 3},
      {"-3", std::nullopt, std::nullopt, -3},
      {"9223372036854775807", kMax, kMax, kMax},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775808", std::nullopt, std::nullopt, kMin},
      {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      // Past eighteen digits the limit is checked, leading zeros counting as digits.
      {"0000000000000000000000001", 1, 1, 1},
      {"0000000009223372036854775807", kMax, kMax, kMax},
      {"0000000009223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt, std::nullopt},
      {"999999999999999999", 999999999999999999u, 999999999999999999u, 999999999999999999},
      {"99999999999999999x", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_count_field(c.text), c.count) << c.text;
    EXPECT_EQ(parse_plain_decimal(c.text), c.plain) << c.text;
    EXPECT_EQ(parse_signed_decimal(c.text), c.signed_value) << c.text;
  }
}

TEST(FaceNapFields, CanonicalIpv4) {
  const struct {
    std::string_view text;
    std::optional<Ipv4Octets> octets;
  } cases[] = {
      {"10.0.0.1", Ipv4Octets{10, 0, 0, 1}}, {"255.255.255.255", Ipv4Octets{255, 255, 255, 255}},
      {"0.0.0.0", Ipv4Octets{0, 0, 0, 0}},   {"010.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},               {"1.2.3.4.5", std::nullopt},
      {"1.2.3.256", std::nullopt},           {"1.2.3.", std::nullopt},
      {"1..3.4", std::nullopt},              {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},            {"+1.2.3.4", std::nullopt},
      {"1.2.3.4444", std::nullopt},          {"1.2.3.00", std::nullopt},
      {"1.2.3.4x", std::nullopt},            {"1.2.3.0", Ipv4Octets{1, 2, 3, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_canonical_ipv4(c.text), c.octets) << c.text;
}

// Counted sixteen bytes at a time, each lane summed after at most 255 chunks: runs of LF bytes
// past one and two such rounds (a lane that wrapped would lose 256) and every tail length.
TEST(FaceNapFields, CountsLineFeeds) {
  for (const std::size_t size : {0, 1, 15, 16, 17, 255 * 16, 255 * 16 + 1, 2 * 255 * 16 + 37}) {
    EXPECT_EQ(count_line_feeds(std::string(size, '\n')), size) << size;
    std::string mixed;
    for (std::size_t i = 0; i < size; ++i) mixed += i % 3 == 0 ? '\n' : (i % 3 == 1 ? '\r' : '\x8A');
    EXPECT_EQ(count_line_feeds(mixed), (size + 2) / 3) << size;
  }
}

// A line split inside a larger buffer reads past its end: what follows it (more bytes of a field,
// a quote, a control byte or a space) changes none of its fields, at every line length around
// the sixteen-byte loads.
TEST(FaceNapFields, SplitsALineInsideABufferAsTheLineAlone) {
  std::vector<std::string_view> fields;
  for (std::size_t width = 1; width <= 40; ++width) {
    const std::string line = "a " + std::string(width, 'x') + " b" + std::string(width % 5, 'y');
    for (const std::string_view after : {"", "\"", "\t", " ", " z", "\r\nz z"}) {
      // Sixteen bytes more, so that the line's last bytes are read in place.
      const std::string buffer = line + std::string(after) + std::string(16, 'z');
      split_facenap_fields_into(std::string_view(buffer).substr(0, line.size()), buffer.size(), fields);
      EXPECT_EQ(fields, split_facenap_fields(line)) << width << " " << after;
    }
  }
}

// Keys added in record order: every later record of a key names the key's first record, also
// among records whose tags are equal though their keys are not, and across the sort's buckets
// (tags that differ only in their top bits).
TEST(FirstSeenIndex, TheFirstRecordWinsThroughGrowthAndCollisions) {
  FirstSeenIndex index;  // no reserve: the table grows as keys come
  std::vector<std::string> keys;
  const auto add = [&](const std::string& key, std::uint64_t hash) {
    const auto found = index.find_or_insert(hash, static_cast<std::uint32_t>(keys.size()),
                                            [&](std::uint32_t other) { return keys[other] == key; });
    if (!found) keys.push_back(key);
    return found;
  };
  const auto hash_of = [](const std::string& key) { return std::hash<std::string>{}(key); };
  for (std::uint32_t i = 0; i < 5000; ++i) EXPECT_EQ(add("k" + std::to_string(i), hash_of("k" + std::to_string(i))), std::nullopt);
  for (std::uint32_t i = 0; i < 5000; i += 7) EXPECT_EQ(add("k" + std::to_string(i), hash_of("k" + std::to_string(i))), i);
  // Keys whose hashes are all equal still stay apart.
  EXPECT_EQ(add("x", 42), std::nullopt);
  EXPECT_EQ(add("y", 42), std::nullopt);
  EXPECT_EQ(add("y", 42), 5001u);
  EXPECT_EQ(add("x", 42), 5000u);
}

// A table that grows from small blocks into large ones (past 1 MiB, on whole huge pages) keeps
// every key: each rebuild moves the keys out of a block of one kind into one of the other, and
// the sanitizers see each block freed the way it was taken.
TEST(FirstSeenIndex, KeepsEveryKeyAcrossTheLargeBlocks) {
  FirstSeenIndex index;  // no reserve: from a few buckets to more than a MiB of them
  constexpr std::uint32_t kKeys = 200000;
  const auto hash_of = [](std::uint32_t key) { return std::hash<std::string>{}("k" + std::to_string(key)); };
  for (std::uint32_t i = 0; i < kKeys; ++i) {
    ASSERT_EQ(index.find_or_insert(hash_of(i), i, [&](std::uint32_t other) { return other == i; }), std::nullopt);
  }
  for (std::uint32_t i = 0; i < kKeys; ++i) {
    ASSERT_EQ(index.find(hash_of(i), [&](std::uint32_t other) { return other == i; }), i);
  }
}

// Keys found again through find and find_or_insert after their buckets filled and spilled into
// the next ones: many keys under one hash, keys whose hashes have the tag bits of an empty slot
// (all zero), with and without room reserved (so also through the table's growth), and keys
// never kept not found.
TEST(FirstSeenIndex, FindsEveryKeyInFullBuckets) {
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{300}}) {
    FirstSeenIndex index;
    if (reserved != 0) index.reserve(reserved);
    std::vector<std::pair<std::string, std::uint64_t>> keys;
    for (int i = 0; i < 20; ++i) keys.emplace_back("same" + std::to_string(i), std::uint64_t{42} << 32);
    for (int i = 0; i < 20; ++i) keys.emplace_back("zero" + std::to_string(i), std::uint64_t{7});
    for (int i = 0; i < 200; ++i) {
      const std::string key = "spread" + std::to_string(i);
      keys.emplace_back(key, std::hash<std::string>{}(key));
    }
    const auto equal_to = [&](const std::string& key) {
      return [&keys, &key](std::uint32_t other) { return keys.at(other).first == key; };
    };
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(index.find_or_insert(keys[i].second, i, equal_to(keys[i].first)), std::nullopt) << keys[i].first;
    }
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(index.find(keys[i].second, equal_to(keys[i].first)), i) << keys[i].first << " " << reserved;
      EXPECT_EQ(index.find_or_insert(keys[i].second, 999, equal_to(keys[i].first)), i) << keys[i].first;
    }
    for (const auto& [key, hash] : {std::pair<std::string, std::uint64_t>{"same-absent", std::uint64_t{42} << 32},
                                    {"zero-absent", 7}, {"spread-absent", std::hash<std::string>{}("spread-absent")}}) {
      EXPECT_EQ(index.find(hash, equal_to(key)), std::nullopt) << key;
    }
  }
}

TEST(FirstSeenKeys, TheFirstRecordWins) {
  std::vector<std::string> keys;
  FirstSeenKeys index;
  std::vector<FirstSeenKeys::Duplicate> expected;
  std::map<std::string, std::uint32_t> firsts;
  const auto add = [&](const std::string& key, std::uint32_t tag) {
    const auto record = static_cast<std::uint32_t>(keys.size());
    keys.push_back(key);
    index.add(tag, record);
    const auto [first, fresh] = firsts.emplace(key, record);
    if (!fresh) expected.push_back({record, first->second});
  };
  for (std::uint32_t i = 0; i < 5000; ++i) add("k" + std::to_string(i % 3000), (i % 3000) << 21 | (i % 3000) % 7);
  // Keys of one tag stay apart; a third record of a key still names the first.
  for (const auto* key : {"x", "y", "y", "x", "z", "x"}) add(key, 42);
  add("k1", 1u << 21 | 1);
  const auto found = index.duplicates([&](std::uint32_t a, std::uint32_t b) { return keys[a] == keys[b]; });
  EXPECT_EQ(found, expected);
  EXPECT_EQ(found.size(), 2000u + 3 + 1);
}

// The keyed hash is SipHash-1-3 with a 64-bit result: the same values as OpenSSL's under the same
// key, for texts of every length around its eight-byte words.
TEST(KeyedHash, IsSipHashOneThree) {
  std::array<unsigned char, 16> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x10 + 7 * i);
  std::array<std::uint64_t, 2> words{};
  for (std::size_t i = 0; i < key.size(); ++i) words[i / 8] |= std::uint64_t{key[i]} << (8 * (i % 8));
  const KeyedHash hash(words);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  ASSERT_NE(mac, nullptr);
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
  std::size_t size = 8;
  unsigned int compression_rounds = 1;
  unsigned int finalization_rounds = 3;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalization_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::string text;
  for (std::size_t length = 0; length <= 40; ++length) {
    ASSERT_EQ(EVP_MAC_init(context, key.data(), key.size(), params), 1);
    ASSERT_EQ(EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 1);
    std::array<unsigned char, 8> out{};
    std::size_t written = 0;
    ASSERT_EQ(EVP_MAC_final(context, out.data(), &written, out.size()), 1);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < out.size(); ++i) value |= std::uint64_t{out[i]} << (8 * i);
    EXPECT_EQ(hash(text), value) << length;
    text += static_cast<char>(0x80 + 3 * length);
  }
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(mac);
  // Two fresh keys hash alike only by chance.
  EXPECT_NE(KeyedHash()("name"), KeyedHash()("name"));
}

}  // namespace
}  // namespace korvane::facenap
