// Over the real binary with the io-thread tripwire writing to a log of the test's own: the
// requests that read a user's share count from the share store (a whois, a who-was, a browse,
// a user's transfer counts, a user's own link-speed change) do not run those reads on an io
// thread, and neither does the server's start. Each request's answer is awaited before the log
// is read.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "binary/io_thread_tripwire_log.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace user_request_threads_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kShareFile = 100;
constexpr std::uint16_t kBrowse = 211;
constexpr std::uint16_t kBrowseEnd = 213;
constexpr std::uint16_t kWhois = 603;
constexpr std::uint16_t kWhoisAnswer = 604;
constexpr std::uint16_t kOwnLinkSpeed = 700;
constexpr std::uint16_t kTransferCounts = 8113;
constexpr std::uint16_t kWhowas = 10121;

class UserRequestThreadsEndToEnd : public LoopbackServerTest {
 protected:
  IoThreadTripwireLog tripwire;
};

TEST_F(UserRequestThreadsEndToEnd, RequestsThatReadShareCountsDoNotReadTheStoreOnAnIoThread) {
  ASSERT_NO_FATAL_FAILURE(start(admit_unregistered_users));
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure()) << server->err_text();
  ASSERT_TRUE(alice->send(kShareFile, "\"C:\\music\\song.mp3\" 0123456789abcdef 5000000 128 44100 200"));
  EXPECT_FALSE(tripwire.has_report()) << "at start-up:\n" << tripwire.text();

  struct Case {
    std::string_view name;
    LoopbackFrameConnection* asker;
    std::uint16_t type;
    std::string_view payload;
    std::uint16_t answer;       // 0: none comes
    std::string_view answered;  // a part of the answer's payload, when it matters
  };
  const std::vector<Case> cases = {
      {"a whois of a user", bob.get(), kWhois, "alice", kWhoisAnswer, "alice "},
      {"a who-was of a user online", bob.get(), kWhowas, "alice", kWhowas, "alice"},
      {"a browse of a user", bob.get(), kBrowse, "alice", kBrowseEnd, "alice"},
      {"a user's transfer counts", bob.get(), kTransferCounts, "alice", kTransferCounts, "alice "},
      // Answered with nothing; the whois after it, from the same session, shows it applied
      // (downloads 0, uploads 0, link speed 7).
      {"a user's own link-speed change", alice.get(), kOwnLinkSpeed, "7", 0, ""},
      {"a whois after the change", alice.get(), kWhois, "alice", kWhoisAnswer, " 0 0 7 \""},
  };
  std::size_t reported_before = tripwire.text().size();
  for (const Case& request : cases) {
    SCOPED_TRACE(std::string(request.name));
    ASSERT_TRUE(request.asker->send(request.type, request.payload));
    if (request.answer == 0) continue;
    const auto answer = next_of_type(*request.asker, request.answer, 20s);
    ASSERT_TRUE(answer) << server->err_text();
    EXPECT_NE(answer->payload.find(request.answered), std::string::npos) << answer->payload;
    const std::string reported = tripwire.text();
    const std::string added = reported.substr(std::min(reported_before, reported.size()));
    EXPECT_EQ(added.find(IoThreadTripwireLog::kReport), std::string::npos) << added;
    reported_before = reported.size();
  }
  stop();
}

}  // namespace user_request_threads_end_to_end
}  // namespace korvane::end_to_end
