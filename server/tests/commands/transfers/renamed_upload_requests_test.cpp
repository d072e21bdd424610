#include "commands/transfers/renamed_upload_requests.hpp"

#include <gtest/gtest.h>

namespace korvane::p2p_transfer {
namespace {

using Clock = RenamedUploadRequests::Clock;

TEST(RenamedUploadRequests, AnAnswerFindsItsRequestOnceByFoldedNamesAndTheExactFile) {
  RenamedUploadRequests requests;
  const auto now = Clock::now();
  requests.record("Bob", "Sam", "C:\\song.mp3", "Sam(Al)", now);
  struct Case {
    const char* uploader;
    const char* nickname;
    const char* file;
    bool found;
  };
  // A queue limit finds it and leaves it.
  EXPECT_EQ(requests.find("bob", "sam", "C:\\song.mp3", now), "Sam(Al)");
  // Misses first: the last case takes the request out.
  const Case cases[] = {{"bob", "sam", "C:\\SONG.mp3", false},
                        {"bob", "kim", "C:\\song.mp3", false},
                        {"eve", "sam", "C:\\song.mp3", false},
                        {"BOB", "sAm", "C:\\song.mp3", true}};
  for (const auto& c : cases) {
    const auto shown = requests.take(c.uploader, c.nickname, c.file, now);
    EXPECT_EQ(shown.has_value(), c.found) << c.uploader << " " << c.nickname << " " << c.file;
    if (shown) {
      EXPECT_EQ(*shown, "Sam(Al)");
    }
  }
  EXPECT_FALSE(requests.take("bob", "sam", "C:\\song.mp3", now));
}

TEST(RenamedUploadRequests, AnOldRequestIsGoneAndAFullTableDropsTheOldest) {
  RenamedUploadRequests requests;
  const auto start = Clock::now();
  requests.record("bob", "sam", "old.mp3", "sam(Al)", start);
  EXPECT_FALSE(requests.take("bob", "sam", "old.mp3", start + RenamedUploadRequests::kLifetime + std::chrono::seconds(1)));

  for (std::size_t i = 0; i <= RenamedUploadRequests::kCapacity; ++i) {
    requests.record("bob", "sam", std::to_string(i) + ".mp3", "sam(Al)", start + std::chrono::milliseconds(i));
  }
  const auto later = start + std::chrono::seconds(10);
  EXPECT_FALSE(requests.take("bob", "sam", "0.mp3", later));
  EXPECT_TRUE(requests.take("bob", "sam", "1.mp3", later));
  EXPECT_TRUE(requests.take("bob", "sam", std::to_string(RenamedUploadRequests::kCapacity) + ".mp3", later));
}

TEST(RenamedUploadRequests, OnlyAQualifiedNameGivesUpItsNickname) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> nickname;
  };
  const Case cases[] = {
      {"ann(Al)", "ann"},
      {"ann(delta.example)", "ann"},
      {"a(b)", "a"},
      {"ann", std::nullopt},
      {"(Al)", std::nullopt},       // no nickname
      {"ann()", std::nullopt},      // no suffix
      {"ann(A l)", std::nullopt},   // a suffix with a space
      {"a(b)(Al)", std::nullopt},   // a bracket in the nickname
      {"ann(A(l))", std::nullopt},  // a bracket in the suffix
      {"ann(Al)x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qualified_name_nickname(c.name), c.nickname) << c.name;
}

}  // namespace
}  // namespace korvane::p2p_transfer
