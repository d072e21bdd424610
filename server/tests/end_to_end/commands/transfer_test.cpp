// Over the real binary: one client asks another for a file. Accepted, the uploader sees 607 and
// its 608 reaches the downloader as 204; refused, the downloader hears 206 and why; a firewalled
// uploader is asked with 500 and sees 501; two firewalled users are told they cannot meet; a
// transfer-request limit saved through the admin API holds back the next download beyond it, and
// a save that turns it off lets the next one through, without a restart; while transfers wait for
// the terms to be accepted, a user who has not accepted them takes no part in one.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/admin_settings_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "clients/share_settle.hpp"

namespace korvane::end_to_end {
namespace transfer_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

// 127.0.0.1 as Napster numbers addresses (the four bytes read little-endian).
constexpr std::string_view kLoopbackNumber = "16777343";
const std::string kNoChecksum(32, '0');

class TransferEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings& settings) {
      admit_unregistered_users(settings);
      settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
      // A download request is refused while the requester's initial share list may still be
      // arriving; a short settle time keeps the tests quick.
      settings.force_enter.share_settle_secs = 1;
    }));
    if (with_console) {
      ASSERT_NO_FATAL_FAILURE(serve_console());
    } else {
      ASSERT_NO_FATAL_FAILURE(serve());
    }
  }
  bool with_console = false;  // the admin API on a loopback port of its own

  // Past the settle time of the client that asks for a file.
  void wait_past_settle(LoopbackFrameConnection& requester) {
    ASSERT_TRUE(past_share_settle(requester)) << server->err_text();
  }
};

TEST_F(TransferEndToEnd, AcceptedDownloadReachesBothSides) {
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_NO_FATAL_FAILURE(wait_past_settle(*alice));
  ASSERT_TRUE(alice->send(203, "bob \"songs/a b.mp3\""));
  const auto request = next_of_type(*bob, 607);
  ASSERT_TRUE(request) << server->err_text();
  EXPECT_EQ(request->payload, "alice \"songs/a b.mp3\" 3");
  ASSERT_TRUE(bob->send(608, "alice \"songs/a b.mp3\""));
  const auto ack = next_of_type(*alice, 204);
  ASSERT_TRUE(ack) << server->err_text();
  EXPECT_EQ(ack->payload, "bob " + std::string(kLoopbackNumber) + " 6699 \"songs/a b.mp3\" " + kNoChecksum + " 3");
}

TEST_F(TransferEndToEnd, RefusedWhenTheUploaderIsNotOnline) {
  auto alice = log_in("alice");
  ASSERT_NO_FATAL_FAILURE(wait_past_settle(*alice));
  ASSERT_TRUE(alice->send(203, "carol \"x.mp3\""));
  const auto error = next_of_type(*alice, 206);
  ASSERT_TRUE(error) << server->err_text();
  EXPECT_EQ(error->payload, "carol \"x.mp3\"");
  const auto notice = next_of_type(*alice, 404);
  ASSERT_TRUE(notice) << server->err_text();
  EXPECT_EQ(notice->payload, "user carol is not online");
}

TEST_F(TransferEndToEnd, FirewalledUploaderAndTwoFirewalledUsers) {
  auto alice = log_in("alice");
  auto bob = log_in("bob", "any-password", 0);
  ASSERT_NO_FATAL_FAILURE(wait_past_settle(*alice));
  ASSERT_TRUE(alice->send(500, "bob \"f.mp3\""));
  const auto push = next_of_type(*bob, 501);
  ASSERT_TRUE(push) << server->err_text();
  EXPECT_EQ(push->payload, "alice " + std::string(kLoopbackNumber) + " 6699 \"f.mp3\" " + kNoChecksum + " 3");

  auto carol = log_in("carol", "any-password", 0);
  ASSERT_NO_FATAL_FAILURE(wait_past_settle(*carol));
  ASSERT_TRUE(carol->send(203, "bob \"f.mp3\""));
  const auto echo = next_of_type(*carol, 609);
  ASSERT_TRUE(echo) << server->err_text();
  EXPECT_EQ(echo->payload, "bob \"f.mp3\"");
  const auto notice = next_of_type(*carol, 404);
  ASSERT_TRUE(notice) << server->err_text();
  EXPECT_EQ(notice->payload, "Both users are behind a firewall");
}

class TransferLimitEndToEnd : public TransferEndToEnd {
 protected:
  TransferLimitEndToEnd() { with_console = true; }

  HttpAnswer put_limit(std::string_view body) {
    const HttpAnswer read = get_settings_family(admin_port, "transfer-request-limit");
    EXPECT_EQ(read.status, 200) << read.body;
    return put_settings_family(admin_port, "transfer-request-limit", revision_in_body(read.body), body);
  }

  // The download requests that reach bob until alice's request for a user who is not online is
  // answered (her requests are taken in order) and bob's own statistics request after that.
  static std::vector<std::string> requests_reaching(LoopbackFrameConnection& alice, LoopbackFrameConnection& bob) {
    if (!alice.send(203, "nobody \"marker.mp3\"") || !next_of_type(alice, 206)) return {"no answer to alice"};
    if (!bob.send(214, "")) return {"bob gone"};
    std::vector<std::string> reached;
    while (auto frame = bob.next(10s)) {
      if (frame->type == 214) return reached;
      if (frame->type == 607) reached.push_back(frame->payload);
    }
    return {"no answer to bob"};
  }
};

TEST_F(TransferLimitEndToEnd, ASavedLimitHoldsBackTheNextDownloadBeyondIt) {
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(wait_past_settle(*alice));
  const HttpAnswer limited = put_limit(
      R"({"enabled":true,"windowMinutes":10,"requestCount":2,"blockDuration":1,"blockUnit":"hours",)"
      R"("method":"block","banMinutes":60})");
  ASSERT_EQ(limited.status, 200) << limited.body;
  EXPECT_NE(limited.body.find(R"("requestCount":2)"), std::string::npos) << limited.body;

  // Two requests within the limit reach bob; the third is held back.
  for (const char* file : {"one.mp3", "two.mp3", "three.mp3"}) {
    ASSERT_TRUE(alice->send(203, "bob \"" + std::string(file) + "\""));
  }
  EXPECT_EQ(requests_reaching(*alice, *bob),
            (std::vector<std::string>{"alice \"one.mp3\" 3", "alice \"two.mp3\" 3"}))
      << server->err_text();

  // Switched off, the limit holds nothing back, the running block included.
  const HttpAnswer off = put_limit(
      R"({"enabled":false,"windowMinutes":10,"requestCount":2,"blockDuration":1,"blockUnit":"hours",)"
      R"("method":"block","banMinutes":60})");
  ASSERT_EQ(off.status, 200) << off.body;
  ASSERT_TRUE(alice->send(203, "bob \"four.mp3\""));
  EXPECT_EQ(requests_reaching(*alice, *bob), (std::vector<std::string>{"alice \"four.mp3\" 3"}))
      << server->err_text();
}

// While users must accept the terms and transfers wait for that, neither a requester nor an
// uploader who has not accepted them takes part in a transfer; once both have, it goes through.
class TransferConsentEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings& settings) {
      admit_unregistered_users(settings);
      settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
      settings.force_enter.share_settle_secs = 0;
      settings.consent.enabled = true;
      settings.consent.body = "Reply {phrase} to go on.";
      settings.consent.accept_phrase = "agree";
      settings.consent.transfer_block = true;
    }));
    ASSERT_NO_FATAL_FAILURE(serve());
  }

  // Accepts the terms, then asks for a user who is not online until that is answered as such
  // (a request of a user who has not accepted is echoed back as failed instead): the acceptance
  // has been recorded.
  static bool accept_terms(LoopbackFrameConnection& client) {
    if (!client.send(205, "LoginIMBot agree")) return false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!client.send(203, "nobody \"probe.mp3\"")) return false;
      const auto answer = client.next_matching(
          [](const LoopbackFrame& frame) { return frame.type == 206 || frame.type == 609; }, 10s);
      if (answer && answer->type == 206) return true;
    }
    return false;
  }
};

TEST_F(TransferConsentEndToEnd, ARequesterOrUploaderWhoHasNotAcceptedTheTermsTakesNoPart) {
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  // Neither has accepted: alice's request is echoed back as failed.
  ASSERT_TRUE(alice->send(203, "bob \"one.mp3\""));
  const auto first = next_of_type(*alice, 609);
  ASSERT_TRUE(first) << server->err_text();
  EXPECT_EQ(first->payload, "bob \"one.mp3\"");

  // alice has, bob has not: still refused, now for bob.
  ASSERT_TRUE(accept_terms(*alice)) << server->err_text();
  ASSERT_TRUE(alice->send(203, "bob \"two.mp3\""));
  const auto second = next_of_type(*alice, 609);
  ASSERT_TRUE(second) << server->err_text();
  EXPECT_EQ(second->payload, "bob \"two.mp3\"");

  // Both have: the request reaches bob, and none of the refused ones did before it.
  ASSERT_TRUE(accept_terms(*bob)) << server->err_text();
  ASSERT_TRUE(alice->send(203, "bob \"three.mp3\""));
  std::vector<std::string> reached;
  const auto request = bob->next_matching(
      [&](const LoopbackFrame& frame) {
        if (frame.type == 607) reached.push_back(frame.payload);
        return frame.type == 607 && frame.payload.find("three.mp3") != std::string::npos;
      },
      10s);
  ASSERT_TRUE(request) << server->err_text();
  EXPECT_EQ(reached, (std::vector<std::string>{"alice \"three.mp3\" 3"}));
}

}  // namespace transfer_end_to_end
}  // namespace korvane::end_to_end
