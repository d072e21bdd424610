// The file count whois shows for a user follows each change of the user's share list within a
// few seconds, on the user's own server and on a linked one: the share work of a session goes to
// the writer after a quiet second, and the new count is published as the writer commits it.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_pair.hpp"
#include "linked/linked_whois.hpp"
#include "linked/share_count_changes.hpp"

namespace korvane::end_to_end {
namespace linked_share_counts_end_to_end {

using namespace test_helpers;

constexpr auto kWait = std::chrono::seconds(60);
// Well below the settle time a share list used to wait out (10 s by default), above the quiet
// second of the share spool.
constexpr auto kShownWithin = std::chrono::seconds(4);

using LinkedShareCountsTest = LinkedPairFixture;

TEST_F(LinkedShareCountsTest, WhoisShowsTheNewCountRightAfterEachChangeHereAndOnTheLinkedServer) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();
  auto sharer = log_in_to(dialer, "sharer");
  auto near = log_in_to(dialer, "near");
  auto far = log_in_to(listener, "far");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(shared_count_shown_within(*far, "sharer", "0", kWait), "0") << both_stderr();

  expect_share_counts_within(*sharer, "sharer", {near.get(), far.get()}, kShownWithin, [&] { return both_stderr(); });
}

}  // namespace linked_share_counts_end_to_end
}  // namespace korvane::end_to_end
