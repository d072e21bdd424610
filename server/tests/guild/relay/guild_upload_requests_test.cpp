#include "guild/relay/guild_upload_requests.hpp"

#include <gtest/gtest.h>

namespace korvane::guild {
namespace {

using Clock = GuildUploadRequests::Clock;

TEST(GuildUploadRequests, AnAnswerFindsItsRequestOnceByFoldedNamesAndTheExactFile) {
  GuildUploadRequests requests;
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

TEST(GuildUploadRequests, AnOldRequestIsGoneAndAFullTableDropsTheOldest) {
  GuildUploadRequests requests;
  const auto start = Clock::now();
  requests.record("bob", "sam", "old.mp3", "sam(Al)", start);
  EXPECT_FALSE(requests.take("bob", "sam", "old.mp3", start + GuildUploadRequests::kLifetime + std::chrono::seconds(1)));

  for (std::size_t i = 0; i <= GuildUploadRequests::kCapacity; ++i) {
    requests.record("bob", "sam", std::to_string(i) + ".mp3", "sam(Al)", start + std::chrono::milliseconds(i));
  }
  const auto later = start + std::chrono::seconds(10);
  EXPECT_FALSE(requests.take("bob", "sam", "0.mp3", later));
  EXPECT_TRUE(requests.take("bob", "sam", "1.mp3", later));
  EXPECT_TRUE(requests.take("bob", "sam", std::to_string(GuildUploadRequests::kCapacity) + ".mp3", later));
}

}  // namespace
}  // namespace korvane::guild
