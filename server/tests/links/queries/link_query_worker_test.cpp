#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link_queries_fixture.hpp"
#include "links/queries/link_query_worker.hpp"
#include "message_types.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::link_queries::link_query_worker_test {

using testing::client_frame;
using testing::eventually;
using testing::stream_of;
using testing::LinkQueriesTest;


class LinkQueryWorker : public LinkQueriesTest {
 protected:

};

TEST_F(LinkQueryWorker, SearchAnswersAreForwardedAs8018ThenOne8019) {
  settled_link("hub", 7, 3);
  const std::string a = "\"a.mp3\" 0 1 128 44100 60 al 16843009 7";
  const std::string b = "\"b.mp3\" 0 1 128 44100 60 al 16843009 7";
  struct Case {
    std::string name;
    std::vector<protocol::Bytes> stream;
    std::vector<std::string> sent;
  };
  std::vector<Case> cases = {
      {"nothing found", {client_frame(protocol::kSearchEndType, "")}, {"8019 bob"}},
      {"results in order",
       {client_frame(protocol::kSearchResultType, a), client_frame(protocol::kSearchResultType, b),
        client_frame(protocol::kSearchEndType, "")},
       {"8018 bob " + a, "8018 bob " + b, "8019 bob"}},
      // A search the caps refuse answers its requester with a notice and its end: the link gets
      // only the end.
      {"refused by the caps",
       {client_frame(protocol::kErrorMessageType, "search failed: too many search terms"),
        client_frame(protocol::kSearchEndType, "")},
       {"8019 bob"}},
      {"bytes that are no frame", {protocol::Bytes::copy_of("\x05"), client_frame(protocol::kSearchResultType, a)},
       {"8018 bob " + a, "8019 bob"}},
  };
  // Results waiting together go to the link in runs: more than two runs' worth, in order,
  // none lost or doubled where a run ends, a stray frame between them dropped.
  Case runs{"runs of waiting results", {}, {}};
  for (std::size_t i = 0; i < 2 * kResultsPerLinkHold + 22; ++i) {
    const std::string result = "\"" + std::to_string(i) + ".mp3\" 0 1 128 44100 60 al 16843009 7";
    runs.stream.push_back(client_frame(protocol::kSearchResultType, result));
    runs.sent.push_back("8018 bob " + result);
    if (i == kResultsPerLinkHold - 1) runs.stream.push_back(client_frame(protocol::kErrorMessageType, "a notice"));
  }
  runs.stream.push_back(client_frame(protocol::kSearchEndType, ""));
  runs.sent.push_back("8019 bob");
  cases.push_back(std::move(runs));
  for (const auto& c : cases) {
    SearchAnswersJob job{LinkRoute{7, 3}, "bob", stream_of(c.stream), 65535};
    rt::block_on(threads, run_link_query_job(*context(), std::move(job)));
    EXPECT_EQ(sent(0), c.sent) << c.name;
  }
}

TEST_F(LinkQueryWorker, ForwardingStopsWhenTheLinkIsGoneButTheEndIsStillTried) {
  settled_link("hub", 7, 3);
  const std::string a = "\"a.mp3\" 0 1 128 44100 60 al 16843009 7";
  SearchAnswersJob job{LinkRoute{7, 2},  // an older session of that link
                       "bob", stream_of({client_frame(protocol::kSearchResultType, a)}), 65535};
  rt::block_on(threads, run_link_query_job(*context(), std::move(job)));
  EXPECT_EQ(sent(0), std::vector<std::string>{});
  rt::block_on(threads, run_link_query_job(*context(), SearchEndJob{LinkRoute{7, 3}, "bob"}));
  EXPECT_EQ(sent(0), std::vector<std::string>{"8019 bob"});
}

TEST_F(LinkQueryWorker, BrowseAnswersReachTheRequesterWhileOnItsRoute) {
  remote_user("carol", 7, 3);
  const std::string row = "alice \"a.mp3\" 0 1 128 44100 60";
  struct Case {
    std::string name;
    LinkRoute route;
    std::vector<std::string> routed;
  };
  const std::vector<Case> cases = {
      {"on its route", LinkRoute{7, 3}, {"carol 7 3 212 " + row, "carol 7 3 212 " + row, "carol 7 3 213 alice 0"}},
      {"known through another link session", LinkRoute{7, 4}, {}},
  };
  for (const auto& c : cases) {
    const std::size_t before = routes->routed().size();
    BrowseAnswersJob job{"carol", c.route, 1, "alice",
                         stream_of({client_frame(protocol::kBrowseResultType, row),
                                    client_frame(protocol::kErrorMessageType, "x"),
                                    client_frame(protocol::kBrowseResultType, row),
                                    client_frame(protocol::kBrowseEndType, "alice 16843009")})};
    rt::block_on(threads, run_link_query_job(*context(), std::move(job)));
    const auto all = routes->routed();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.routed)
        << c.name;
  }
}

TEST_F(LinkQueryWorker, BrowseStopsWithoutItsEndWhenTheRequesterLeaves) {
  remote_user("carol", 7, 3);
  const std::string row = "alice \"a.mp3\" 0 1 128 44100 60";
  auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(64);
  ASSERT_EQ(context()->offer_link_query_job(BrowseAnswersJob{"carol", LinkRoute{7, 3}, 1, "alice", std::move(receiver)}),
            LinkQueryOffer::Queued);
  ASSERT_TRUE(sender.try_send(client_frame(protocol::kBrowseResultType, row)).has_value());
  ASSERT_TRUE(eventually([&] { return routes->routed().size() == 1; }));
  ASSERT_TRUE(directory->remove_remote_user("carol").has_value());
  ASSERT_TRUE(sender.try_send(client_frame(protocol::kBrowseResultType, row)).has_value());
  { auto ended = std::move(sender); }
  // The next job shows the browse is over; its reply comes after whatever the browse still sent.
  remote_user("dave", 7, 3);
  ASSERT_EQ(context()->offer_link_query_job(
                SingleReplyJob{"dave", LinkRoute{7, 3}, protocol::WireMessage{protocol::kBrowseEndType,
                                                                              protocol::Bytes::copy_of("bob 0")}}),
            LinkQueryOffer::Queued);
  ASSERT_TRUE(eventually([&] { return routes->routed().size() >= 2; }));
  EXPECT_EQ(routes->routed(), (std::vector<std::string>{"carol 7 3 212 " + row, "dave 7 3 213 bob 0"}));
}

TEST_F(LinkQueryWorker, AFullQueueRefusesTheJob) {
  settled_link("hub", 7, 3);
  const std::string a = "\"a.mp3\" 0 1 128 44100 60 al 16843009 7";
  auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(64);
  ASSERT_TRUE(sender.try_send(client_frame(protocol::kSearchResultType, a)).has_value());
  ASSERT_EQ(context()->offer_link_query_job(SearchAnswersJob{LinkRoute{7, 3}, "busy", std::move(receiver), 65535}),
            LinkQueryOffer::Queued);
  std::vector<std::string> frames;
  ASSERT_TRUE(eventually([&] {
    for (auto& frame : sent(0)) frames.push_back(std::move(frame));
    return !frames.empty();
  }));  // the worker is inside the first job
  for (std::size_t i = 0; i < kLinkQueryQueueCapacity; ++i) {
    ASSERT_EQ(context()->offer_link_query_job(SearchEndJob{LinkRoute{7, 3}, "q" + std::to_string(i)}),
              LinkQueryOffer::Queued);
  }
  EXPECT_EQ(context()->offer_link_query_job(SearchEndJob{LinkRoute{7, 3}, "late"}), LinkQueryOffer::Full);
  { auto ended = std::move(sender); }
  ASSERT_TRUE(eventually([&] {
    for (auto& frame : sent(0)) frames.push_back(std::move(frame));
    return frames.size() == 2 + kLinkQueryQueueCapacity;
  }));
  EXPECT_EQ(frames[1], "8019 busy");
  EXPECT_EQ(frames.back(), "8019 q63");
}

}  // namespace korvane::link_queries::link_query_worker_test
