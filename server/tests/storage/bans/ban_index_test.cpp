#include "storage/bans/ban_index.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ban_store_fixture.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/ban_index_cache.hpp"
#include "links/persistence/link_sync_replace.hpp"

namespace korvane::bans {
namespace {

constexpr std::int64_t kNow = testing::kBanTestNow;

// The answer of the plain matcher: the position of the first row that applies.
std::optional<std::size_t> plain_answer(const std::vector<BanIndexRow>& rows,
                                        std::string_view user, std::string_view address,
                                        std::int64_t now) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (ban_row_applies(rows[i], user, address, now)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> index_answer(const BanIndex& index, std::string_view user,
                                        std::string_view address, std::int64_t now) {
  const BanIndexRow* hit = index.first_match(user, address, now);
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(hit - index.rows().data());
}

// Texts that hit the edges of each matching branch, drawn from small pools so that rows share
// keys and probes meet patterns often.
class BanTexts {
 public:
  explicit BanTexts(std::uint32_t seed) : random_(seed) {}

  std::string user_pattern() {
    static const std::vector<std::string> pool{
        "*",      "alice", "Alice",    "AL\xC4\xB0" "CE", "bob",        "b*",  "*b",
        "a?ice",  "?",     "",         "\xCE\xA3\xCE\x91\xCE\xA3",     "\xCF\x83\xCE\xB1\xCF\x82",
        "caf\xC3\xA9", "caf\xC3", "x*y*z", "**", " alice", "\xE2\x80\x83*"};
    return pick(pool, 3);
  }

  std::string user_name() {
    static const std::vector<std::string> pool{
        "alice", "ALICE", "al\xC4\xB0" "ce", "ali\xCC\x87" "ce", "bob", "Bob", "b", "abb",
        "aXice", "*", "", "\xCF\x83\xCE\xB1\xCF\x82", "\xCE\xA3\xCE\x91\xCE\xA3", "caf\xC3\xA9",
        "CAF\xC3\x89", "caf\xC3", "xyz", "x-y-z", " alice", "\xE2\x80\x83" "a"};
    return pick(pool, 3);
  }

  std::string address_pattern() {
    switch (below(14)) {
      case 0: return "*";
      case 1: return quad();
      case 2: return "10.0." + std::to_string(below(2)) + ".*";
      case 3: return below(2) == 0 ? "10.0.?.1" : "10.*";
      case 4: return quad() + "-" + quad();
      case 5: return below(2) == 0 ? "0.0.0.0-255.255.255.255" : " " + quad() + "-" + quad();
      case 6: return "10.0.0.0/" + std::to_string(below(33));
      case 7: return ipv6();
      case 8: return "2001:db8::" + std::to_string(below(3)) + "/" + std::to_string(below(130));
      case 9: return below(2) == 0 ? "2001:DB8::/+64" : " 2001:db8::1 ";
      case 10: return "::ffff:" + quad() + (below(2) == 0 ? "" : "/" + std::to_string(96 + below(40)));
      case 11: return below(2) == 0 ? "2001:db8::*" : "";
      case 12: return "10.0.0." + std::to_string(below(16)) + "/" + std::to_string(below(40));
      default: return random_text("10.-*?:/a", 6);
    }
  }

  std::string address(const std::vector<BanIndexRow>& rows) {
    switch (below(8)) {
      case 0: case 1: return quad();
      case 2: return "::ffff:" + quad();
      case 3: return ipv6();
      case 4: {
        static const std::vector<std::string> pool{"*", "", " 10.0.0.1", "10.0.0.01",
                                                   "2001:DB8::1", "2001:db8:0::0:1", "10.0.0.0/28"};
        return pool[below(pool.size())];
      }
      case 5: case 6:
        if (!rows.empty()) return rows[below(rows.size())].ip_address;
        return quad();
      default: return random_text("10.-*?:/a", 6);
    }
  }

  std::int64_t expiry() {
    static const std::int64_t choices[] = {0, 0, kNow - 1, kNow, kNow + 1};
    return choices[below(5)];
  }

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

 private:
  std::string pick(const std::vector<std::string>& pool, std::size_t random_one_in) {
    if (below(random_one_in) == 0) return random_text("aAb*?\xC3\xA9", 4);
    return pool[below(pool.size())];
  }

  std::string random_text(std::string_view alphabet, std::size_t max_length) {
    std::string out;
    for (std::size_t n = below(max_length + 1); n > 0; --n) out.push_back(alphabet[below(alphabet.size())]);
    return out;
  }

  std::string quad() {
    return "10.0." + std::to_string(below(2)) + "." + std::to_string(below(16));
  }

  std::string ipv6() {
    static const std::vector<std::string> prefixes{"2001:db8::", "2001:db8:0:0:1::", "2001:DB8::",
                                                   "::"};
    return prefixes[below(prefixes.size())] + std::to_string(below(3));
  }

  std::mt19937 random_;
};

TEST(BanIndex, AnswersAsThePlainMatcherOnRandomBans) {
  BanTexts texts(20240501);
  std::size_t matched = 0;
  std::size_t probes = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<BanIndexRow> rows(texts.below(24));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].id = {static_cast<std::uint8_t>(i)};
      rows[i].username = texts.user_pattern();
      rows[i].ip_address = texts.address_pattern();
      rows[i].expires_at = texts.expiry();
    }
    const BanIndex index(rows);
    for (int probe = 0; probe < 40; ++probe) {
      const std::string user = texts.user_name();
      const std::string address = texts.address(rows);
      const std::int64_t now = kNow - 1 + static_cast<std::int64_t>(texts.below(3));
      const auto expected = plain_answer(rows, user, address, now);
      ASSERT_EQ(index_answer(index, user, address, now), expected)
          << "round " << round << " user [" << user << "] address [" << address << "] now "
          << now;
      ++probes;
      if (expected) ++matched;
    }
  }
  // Both outcomes must be common for the comparison to mean something.
  EXPECT_GT(matched, probes / 5);
  EXPECT_LT(matched, probes * 4 / 5);
}

TEST(BanIndex, EdgesOfEachBranch) {
  const std::vector<BanIndexRow> rows{
      {{1}, "*", "10.0.1.1-10.0.1.9", 0},
      {{2}, "*", "2001:db8::/32", 0},
      {{3}, "*", "::ffff:10.0.0.5", 0},
      {{4}, "carol", "*", kNow},
      {{5}, "dave", "*", kNow - 1},
      {{6}, "dave", "*", 0},
      {{7}, "*", "10.0.0.0/8", 0},
  };
  const BanIndex index(rows);
  struct Case {
    const char* user;
    const char* address;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"zed", "10.0.1.9", 0},             // both ends of a range are inside
      {"zed", "10.0.1.10", std::nullopt},  // numeric, not textual, order
      {"zed", "10.0.1.1-10.0.1.9", 0},    // any other address meets the range as a literal
      {"zed", "2001:DB8:0::7", 1},
      {"zed", "10.0.0.5", std::nullopt},  // a mapped pattern is IPv6
      {"zed", "::ffff:10.0.0.5", 2},
      {"carol", "192.0.2.1", 3},          // expires exactly now: still applies
      {"dave", "192.0.2.1", 5},           // the expired ban of the same name is passed over
      {"zed", "10.1.2.3", std::nullopt},  // an IPv4 network is only a literal text
      {"zed", "10.0.0.0/8", 6},
      {"*", "*", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index_answer(index, c.user, c.address, kNow), c.expected) << c.user << " " << c.address;
    EXPECT_EQ(plain_answer(rows, c.user, c.address, kNow), c.expected) << c.user << " " << c.address;
  }
}

// The byte filters in front of the wildcard patterns and the IPv4 blocks refuse a text only
// when no pattern can match it: patterns whose literal head or tail is longer than a machine
// word, heads of one byte, a head cut inside a UTF-8 character, and ranges across several /16
// networks, each probed with texts that match and texts that miss by one byte.
TEST(BanIndex, TheFiltersKeepEveryMatch) {
  const std::vector<BanIndexRow> rows{
      {{1}, "prefix-longer-than-eight*suffix-longer-than-eight", "*", 0},
      {{2}, "q*", "*", 0},
      {{3}, "*tail", "*", 0},
      {{4}, "caf\xC3*", "*", 0},
      {{5}, "?x", "*", 0},
      {{6}, "*", "10.0.0.0-10.3.255.255", 0},
      {{7}, "*", "192.168.*.1", 0},
      {{8}, "*", "0.0.0.0/1", 0},
  };
  const BanIndex index(rows);
  const std::pair<const char*, const char*> probes[] = {
      {"prefix-longer-than-eight--suffix-longer-than-eight", "203.0.113.1"},
      {"prefix-longer-than-eighX--suffix-longer-than-eight", "203.0.113.1"},
      {"prefix-longer-than-eight--suffix-longer-than-eighX", "203.0.113.1"},
      {"prefix-longer-than-eightsuffix-longer-than-eight", "203.0.113.1"},
      {"prefix-longer-than-eighsuffix-longer-than-eight", "203.0.113.1"},
      {"q", "203.0.113.1"},
      {"Q", "203.0.113.1"},
      {"tail", "203.0.113.1"},
      {"a-tail", "203.0.113.1"},
      {"ail", "203.0.113.1"},
      {"caf\xC3\xA9", "203.0.113.1"},
      {"caf\xC3", "203.0.113.1"},
      {"xx", "203.0.113.1"},
      {"x", "203.0.113.1"},
      {"", "203.0.113.1"},
      {"zed", "10.2.0.1"},
      {"zed", "10.3.255.255"},
      {"zed", "10.4.0.0"},
      {"zed", "192.168.77.1"},
      {"zed", "192.168.77.2"},
      {"zed", "127.0.0.1"},
      {"zed", "128.0.0.1"},
  };
  for (const auto& [user, address] : probes) {
    EXPECT_EQ(index_answer(index, user, address, kNow), plain_answer(rows, user, address, kNow))
        << user << " " << address;
  }
  // A few of the probes must match for the comparison to mean something.
  EXPECT_TRUE(index_answer(index, "Q", "203.0.113.1", kNow));
  EXPECT_TRUE(index_answer(index, "zed", "10.2.0.1", kNow));
  EXPECT_FALSE(index_answer(index, "zed", "203.0.113.1", kNow));
}

TEST(BanIndexCache, BuildsOncePerGenerationAndKeepsNoFailure) {
  db::BanIndexCache cache;
  int builds = 0;
  bool fail = false;
  const db::BanIndexCache::Build build =
      [&]() -> std::expected<std::shared_ptr<const BanIndex>, db::StoreError> {
    ++builds;
    if (fail) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidSchema));
    return std::make_shared<const BanIndex>(std::vector<BanIndexRow>{});
  };
  EXPECT_EQ(cache.peek(), nullptr);
  const auto first = cache.current(build).value();
  EXPECT_EQ(cache.current(build).value(), first);
  EXPECT_EQ(cache.peek(), first);
  EXPECT_EQ(builds, 1);
  cache.note_change();
  EXPECT_EQ(cache.peek(), nullptr);  // stale: a caller that must not block goes to the store
  fail = true;
  EXPECT_FALSE(cache.current(build).has_value());
  EXPECT_FALSE(cache.current(build).has_value());
  EXPECT_EQ(builds, 3);
  fail = false;
  EXPECT_NE(cache.current(build).value(), first);
  EXPECT_EQ(builds, 4);
}

// Every writer of the ban tables makes the next login check see its change.
class BanIndexStoreTest : public testing::BanStoreFixture {
 protected:
  // The user pattern of the ban that refuses `user` at `now`, or "-".
  std::string banned(std::string_view user, std::int64_t now = kNow) {
    auto found = find_matching_active_ban(database_, user, "192.0.2.1", now);
    EXPECT_TRUE(found.has_value()) << found.error().debug_string();
    return found && *found ? (*found)->username : "-";
  }

  static ImportedBan imported(std::string user) {
    ImportedBan ban;
    ban.username = std::move(user);
    ban.banned_at = kNow;
    return ban;
  }
};

TEST_F(BanIndexStoreTest, EveryWriterIsSeenByTheNextCheck) {
  std::uint64_t generation = database_.ban_index().generation();
  // Whether the last write marked the index stale.
  auto noted = [&] {
    const std::uint64_t now = database_.ban_index().generation();
    const bool changed = now != generation;
    generation = now;
    return changed;
  };
  EXPECT_EQ(banned("alice"), "-");
  add("alice", std::nullopt);
  EXPECT_TRUE(noted());
  EXPECT_EQ(banned("alice"), "alice");

  const std::vector<ImportedBan> bans{imported("bob")};
  ASSERT_EQ(import_bans(database_, bans).value(), 1u);
  EXPECT_TRUE(noted());
  EXPECT_EQ(banned("bob"), "bob");
  ASSERT_EQ(import_bans(database_, bans).value(), 0u);
  EXPECT_FALSE(noted());

  ASSERT_EQ(delete_ban(database_, "alice").value().size(), 1u);
  EXPECT_TRUE(noted());
  EXPECT_EQ(banned("alice"), "-");
  ASSERT_EQ(delete_ban(database_, "alice").value().size(), 0u);
  EXPECT_FALSE(noted());

  ASSERT_TRUE(change_ban_expiry(database_, "bob", kNow - 10, std::nullopt).value().has_value());
  EXPECT_TRUE(noted());
  EXPECT_EQ(banned("bob"), "-");
  EXPECT_EQ(banned("bob", kNow - 10), "bob");
  ASSERT_EQ(remove_expired_bans(database_, kNow).value().size(), 1u);
  EXPECT_TRUE(noted());
  EXPECT_EQ(banned("bob", kNow - 10), "-");
  ASSERT_EQ(remove_expired_bans(database_, kNow).value().size(), 0u);
  EXPECT_FALSE(noted());

  add("carol", std::nullopt, kNow + 5);
  EXPECT_EQ(banned("carol", kNow + 5), "carol");
  EXPECT_EQ(banned("carol", kNow + 6), "-");

  const std::vector<server_link_persistence::LinkBanRecord> linked{imported("dave")};
  ASSERT_TRUE(server_link_persistence::replace_from_link_sync(
                  database_, linked, std::nullopt, {},
                  std::chrono::steady_clock::now() + std::chrono::minutes(1))
                  .has_value());
  EXPECT_TRUE(noted());
  EXPECT_EQ(banned("carol", kNow), "carol");  // a linked server's bans come beside the local ones
  EXPECT_EQ(banned("dave"), "dave");
}

TEST_F(BanIndexStoreTest, TheFoundBanIsReadAsItIsNow) {
  add("alice", std::nullopt);
  auto before = find_matching_active_ban(database_, "alice", "192.0.2.1", kNow).value().value();
  ASSERT_TRUE(record_ban_sync_attempt(database_, before.id, "alice", "192.0.2.1", kNow).has_value());
  auto after = find_matching_active_ban(database_, "alice", "192.0.2.1", kNow).value().value();
  EXPECT_EQ(after.tries, before.tries + 1);
  EXPECT_EQ(after.using_value, "192.0.2.1");  // a user-only ban records the address
}

TEST_F(BanIndexStoreTest, AChangeNotYetNotedIsAnsweredFromTheRows) {
  add("alice", std::nullopt);
  add("al*", std::nullopt);
  EXPECT_EQ(banned("alice"), "alice");
  // Written behind the store's back: the index still holds "alice" first.
  db::Connection connection = temp_.connect();
  db::testing::exec(connection, "DELETE FROM ban_entries WHERE username = 'alice'");
  EXPECT_EQ(banned("alice"), "al*");
}

}  // namespace
}  // namespace korvane::bans
