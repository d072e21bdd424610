// Over the real binary, between two logged-in clients: an uploader's queue-limit message reaches
// the downloader as 620, and a direct browse request and its accept reach the other side.

#include <string>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace browse_queue_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kQueueLimitType = 619;
constexpr std::uint16_t kQueueLimitNoticeType = 620;
constexpr std::uint16_t kBrowseRequestType = 640;
constexpr std::uint16_t kBrowseAcceptType = 641;

class BrowseQueueEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start([](open_nap_settings::OpenNapSettings& settings) {
      admit_unregistered_users(settings);
      settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
    }));
  }
};

TEST_F(BrowseQueueEndToEnd, QueueLimitReachesTheDownloader) {
  auto downloader = log_in("dana");
  auto uploader = log_in("uwe");
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(uploader->send(kQueueLimitType, "dana \"music\\song one.mp3\" 3"));
  const auto notice = next_of_type(*downloader, kQueueLimitNoticeType);
  ASSERT_TRUE(notice) << server->err_text();
  // uwe shares no such file: the size shows as 0.
  EXPECT_EQ(notice->payload, "uwe \"music\\song one.mp3\" 0 3");
}

TEST_F(BrowseQueueEndToEnd, DirectBrowseRequestAndAccept) {
  auto requester = log_in("rhea");
  auto target = log_in("tom", "any-password", 0);
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(requester->send(kBrowseRequestType, "tom"));
  const auto request = next_of_type(*target, kBrowseRequestType);
  ASSERT_TRUE(request) << server->err_text();
  // tom's data port is 0: the request carries rhea's address number and data port.
  EXPECT_TRUE(request->payload.starts_with("rhea ")) << request->payload;
  EXPECT_TRUE(request->payload.ends_with(" 6699")) << request->payload;

  ASSERT_TRUE(target->send(kBrowseAcceptType, "rhea"));
  const auto accept = next_of_type(*requester, kBrowseAcceptType);
  ASSERT_TRUE(accept) << server->err_text();
  EXPECT_TRUE(accept->payload.starts_with("tom ")) << accept->payload;
  EXPECT_TRUE(accept->payload.ends_with(" 0")) << accept->payload;
}

}  // namespace browse_queue_end_to_end
}  // namespace korvane::end_to_end
