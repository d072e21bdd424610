// The cursor book: tokens it signed and still holds give their entry back, any change to a token
// makes it invalid, and a cursor that aged out (900 s) or was crowded out (4096 newer ones) reads
// as expired while its id is still remembered.

#include "admin/operations/management/lists/cursor_book.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "admin/operations/management/lists/list_query.hpp"

namespace korvane::admin_management {
namespace {

using std::chrono::seconds;

class CursorBookTest : public ::testing::Test {
 protected:
  CursorEntry entry(std::string position) const {
    return CursorEntry{"7:0:0", std::move(position), std::nullopt, std::nullopt, ListRoute::Online, 200};
  }
  std::string issue(std::string position) {
    auto token = book.issue(entry(std::move(position)));
    EXPECT_TRUE(token);
    return token.value_or(std::string());
  }

  std::chrono::steady_clock::time_point now{std::chrono::hours(5)};
  CursorBook book{[this] { return now; }};
};

TEST_F(CursorBookTest, TokenIsPayloadDotHmacAndGivesItsEntryBack) {
  const std::string token = issue("alice");
  ASSERT_EQ(token.size(), 104u);
  EXPECT_TRUE(token.starts_with("v2|"));
  EXPECT_EQ(token[39], '.');
  EXPECT_EQ(token.substr(40), book.signature(token.substr(0, 39)));
  EXPECT_EQ(book.find(token), entry("alice"));
  // Using a cursor does not consume it.
  EXPECT_EQ(book.find(token), entry("alice"));
}

TEST_F(CursorBookTest, AlteredOrForeignTokensAreInvalid) {
  const std::string token = issue("alice");
  std::string last_digit = token;
  last_digit.back() = last_digit.back() == '0' ? '1' : '0';
  std::string upper_signature = token;
  for (std::size_t i = 40; i < upper_signature.size(); ++i) {
    if (upper_signature[i] >= 'a' && upper_signature[i] <= 'f') upper_signature[i] = static_cast<char>(upper_signature[i] - 32);
  }
  std::string other_id = token;
  other_id[5] = other_id[5] == 'a' ? 'b' : 'a';
  CursorBook other_book{[this] { return now; }};
  const std::string foreign = *other_book.issue(entry("alice"));
  const std::string unsigned_payload = "v2|" + std::string(36, '0');
  const std::string not_v2 = "v3|" + token.substr(3, 36);
  const std::vector<std::string> tokens = {
      last_digit, upper_signature, other_id, foreign, token.substr(0, 39), token.substr(0, 103), token + "0", "",
      ".",        unsigned_payload + "." + book.signature(unsigned_payload), not_v2 + "." + book.signature(not_v2),
      "v2|not-a-uuid." + book.signature("v2|not-a-uuid"),
  };
  for (const auto& presented : tokens) {
    EXPECT_EQ(book.find(presented), std::unexpected(CursorRefusal::Invalid)) << presented;
  }
  EXPECT_EQ(book.find(token), entry("alice"));
}

TEST_F(CursorBookTest, ACursorAgesOutAfterNineHundredSeconds) {
  const std::string token = issue("alice");
  now += seconds(899);
  EXPECT_TRUE(book.find(token));
  now += seconds(1);
  EXPECT_EQ(book.find(token), std::unexpected(CursorRefusal::Expired));
}

TEST_F(CursorBookTest, TheFourThousandNinetySeventhCursorCrowdsOutTheFirst) {
  const std::string first = issue("0");
  const std::string second = issue("1");
  for (std::size_t i = 2; i < kCursorBookCapacity; ++i) issue(std::to_string(i));
  EXPECT_TRUE(book.find(first));
  issue("4096");
  EXPECT_EQ(book.find(first), std::unexpected(CursorRefusal::Expired));
  EXPECT_EQ(book.find(second), entry("1"));
}

TEST_F(CursorBookTest, ExpiredIdsAreRememberedOnlyForTheLastFourThousandNinetySix) {
  const std::string first = issue("first");
  now += seconds(900);
  // The first ages out at the next issue; 4096 more age out after it and push it from memory.
  std::string latest;
  for (std::size_t i = 0; i < kCursorBookCapacity; ++i) latest = issue(std::to_string(i));
  EXPECT_EQ(book.find(first), std::unexpected(CursorRefusal::Expired));
  now += seconds(900);
  issue("last");
  EXPECT_EQ(book.find(first), std::unexpected(CursorRefusal::Invalid));
  EXPECT_EQ(book.find(latest), std::unexpected(CursorRefusal::Expired));
}

TEST_F(CursorBookTest, APoisonedBookIsUnavailable) {
  const std::string token = issue("alice");
  book.poison_for_test();
  EXPECT_EQ(book.find(token), std::unexpected(CursorRefusal::Unavailable));
  EXPECT_FALSE(book.issue(entry("bob")));
}

}  // namespace
}  // namespace korvane::admin_management
