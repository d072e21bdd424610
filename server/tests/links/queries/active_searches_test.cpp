#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../shares/query/share_query_fixture.hpp"
#include "link_queries_fixture.hpp"
#include "links/queries/active_searches.hpp"
#include "message_types.hpp"

namespace korvane::link_queries::active_searches_test {

using testing::LinkQueriesTest;

class ActiveSearches : public LinkQueriesTest {
 protected:
  // An entry under `key` whose end slot is reserved on a fresh result stream; the stream is kept.
  void insert(const SearchKey& key, std::uint64_t request_id, bool finished, bool link_pending, bool guild_pending,
              bool end_slot = true) {
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(64);
    ActiveSearch search;
    if (end_slot) search.end_slot.emplace(sender.try_reserve().value());
    search.user_queue = sender;
    search.request_id = request_id;
    search.finished = finished;
    if (link_pending) search.link_pending[7] = 3;
    if (guild_pending) search.guild_pending.insert(GuildPendingRequest{"peer", 1, 2});
    auto searches = context()->registry()->try_lock();
    (*searches)->erase(key);
    (*searches)->emplace(key, std::move(search));
    streams.push_back(std::move(receiver));
  }

  bool present(const SearchKey& key) { return (*context()->registry()->try_lock())->contains(key); }

  std::vector<std::string> stream_frames(std::size_t index) {
    std::vector<std::string> frames;
    while (auto next = streams.at(index).try_recv()) shares::query_test_support::append_frame_texts(*next, frames);
    return frames;
  }

  const SearchKey bob{"bob", {1, 2, 3}};
  std::vector<rt::mpsc::Receiver<protocol::Bytes>> streams;
};

TEST_F(ActiveSearches, EndCheckSendsTheOneEndOnlyWhenNothingIsOwed) {
  struct Case {
    std::string name;
    bool finished, link_pending, guild_pending, end_slot;
    bool ends;            // the entry is removed
    bool sends_end;       // a 202 goes out
  };
  const std::vector<Case> cases = {
      {"finished, nothing owed", true, false, false, true, true, true},
      {"finished, a link still owes", true, true, false, true, false, false},
      {"finished, a guild peer still owes", true, false, true, true, false, false},
      {"local part still running", false, false, false, true, false, false},
      {"end slot already taken", true, false, false, false, true, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    insert(bob, 1, c.finished, c.link_pending, c.guild_pending, c.end_slot);
    rt::block_on(threads, finish_search_if_complete(*context(), bob));
    EXPECT_EQ(present(bob), !c.ends) << c.name;
    EXPECT_EQ(stream_frames(i), c.sends_end ? std::vector<std::string>{"202 "} : std::vector<std::string>{})
        << c.name;
    (*context()->registry()->try_lock())->clear();
  }
}

TEST_F(ActiveSearches, LastLinkEndThenEndCheckSendsOne202) {
  insert(bob, 1, true, true, false);
  rt::block_on(threads, finish_search_if_complete(*context(), bob));
  EXPECT_TRUE(present(bob));
  (*context()->registry()->try_lock())->at(bob).link_pending.clear();  // the link's 8019
  rt::block_on(threads, finish_search_if_complete(*context(), bob));
  rt::block_on(threads, finish_search_if_complete(*context(), bob));  // a late second caller
  EXPECT_FALSE(present(bob));
  EXPECT_EQ(stream_frames(0), std::vector<std::string>{"202 "});
}

TEST_F(ActiveSearches, RemovalOnlyOfTheCurrentSearch) {
  insert(bob, 5, false, true, false);
  rt::block_on(threads, remove_active_search_if_current(*context(), bob, 4));
  EXPECT_TRUE(present(bob));
  rt::block_on(threads, remove_active_search_if_current(*context(), bob, 5));
  EXPECT_FALSE(present(bob));
  EXPECT_EQ(stream_frames(0), std::vector<std::string>{});
}

TEST_F(ActiveSearches, SecondSearchIsRefusedWithNoticeAndEnd) {
  struct Case {
    protocol_text::ProtocolLocale locale;
    bool utf8;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {protocol_text::ProtocolLocale::En, false, "404 search failed: too many pending searches"},
      {protocol_text::ProtocolLocale::JaJp, true, "404 検索失敗: 検索待ちが多すぎます"},
  };
  for (const auto& c : cases) {
    auto refused = refuse_pending_search(*context(), c.locale, c.utf8);
    ASSERT_TRUE(refused.has_value());
    std::vector<std::string> frames;
    while (auto next = refused->try_recv()) shares::query_test_support::append_frame_texts(*next, frames);
    EXPECT_EQ(frames, (std::vector<std::string>{c.notice, "202 "}));
  }
}

TEST_F(ActiveSearches, LinkSearchEndGoesOnlyOnTheRoute) {
  settled_link("hub", 7, 3);
  struct Case {
    std::string name;
    LinkRoute route;
    std::string requester;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"the route", LinkRoute{7, 3}, "Bob", {"8019 Bob"}},
      {"a CP932 name", LinkRoute{7, 3}, "\xE3\x82\xA2", {"8019 \x83\x41"}},
      {"a name without a CP932 form", LinkRoute{7, 3}, "\xF0\x9F\x98\x80", {}},
      {"an older link session", LinkRoute{7, 2}, "Bob", {}},
      {"no link", LinkRoute{}, "Bob", {}},
      {"an unknown server", LinkRoute{9, 3}, "Bob", {}},
  };
  for (const auto& c : cases) {
    rt::block_on(threads, send_link_search_end(*context(), c.route, c.requester));
    EXPECT_EQ(sent(0), c.sent) << c.name;
  }
}

TEST_F(ActiveSearches, ClosedLinkQueueLosesTheEndWithItsLine) {
  settled_link("hub", 7, 3);
  queues.at(0).close();
  rt::block_on(threads, send_link_search_end(*context(), LinkRoute{7, 3}, "Bob"));
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_LINK_SEARCH_DEGRADED error_id=remote-terminal-queue-unavailable"});
}

TEST_F(ActiveSearches, SettlingLinks) {
  settled_link("old", 7, 3);
  link("young", link_services::testing::announced("young", 8), 4);  // registered just now
  EXPECT_FALSE(rt::block_on(threads, link_session_is_unsettled(*context(), 7)));
  EXPECT_TRUE(rt::block_on(threads, link_session_is_unsettled(*context(), 8)));
  EXPECT_FALSE(rt::block_on(threads, link_session_is_unsettled(*context(), 9)));  // no such link
  context()->set_link_runtime({});
  EXPECT_FALSE(rt::block_on(threads, link_session_is_unsettled(*context(), 8)));  // no link layer
}

TEST_F(ActiveSearches, RequestIdsAndTheLinkRuntimeReference) {
  LinkedQueryServices services{.launch = login_auth::ShareQueryLaunchContext{.where = threads}};
  auto fresh = build_linked_share_query_context(std::move(services), 65535);
  EXPECT_EQ(fresh->next_request_id(), 1u);
  EXPECT_EQ(fresh->next_request_id(), 2u);
  EXPECT_EQ(fresh->upgrade_link_runtime(), nullptr);
  auto gone = std::make_shared<server_link::LinkRuntime>(server_link::LinkRuntimeParts{});
  fresh->set_link_runtime(gone);
  EXPECT_EQ(fresh->upgrade_link_runtime(), gone);
  gone.reset();
  EXPECT_EQ(fresh->upgrade_link_runtime(), nullptr);
  EXPECT_EQ(linked_query_context(fresh), fresh);
  EXPECT_EQ(linked_query_context(nullptr), nullptr);
}

TEST_F(ActiveSearches, InboundBrowsesOnePerNameInAnyCase) {
  auto first = open_inbound_browse(*context(), "alice", 1, 2, 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(open_inbound_browse(*context(), "ALICE", 1, 2, 4).has_value());
  auto sender = (*context()->inbound_browses().with([](auto& table) { return table.at("alice").answers; }));
  EXPECT_TRUE(sender.try_send(protocol::Bytes::copy_of("a")).has_value());
  EXPECT_FALSE(sender.try_send(protocol::Bytes::copy_of("b")).has_value());  // capacity 0 counts as 1
  close_inbound_browse(*context(), "Alice");
  EXPECT_TRUE(open_inbound_browse(*context(), "aLiCe", 1, 2, 1).has_value());
}

// A linked server's answer reaches the browse open under the requester's name only from the
// route the browse was sent on.
TEST_F(ActiveSearches, InboundBrowseAnswersTakenOnlyFromTheBrowsesRoute) {
  auto answers = open_inbound_browse(*context(), "amy(Al)", 7, 3, 4);
  ASSERT_TRUE(answers.has_value());
  struct Case {
    const char* name;
    std::uint64_t identity;
    std::uint32_t value;
    bool taken;
  };
  for (const Case& c : {Case{"AMY(al)", 7, 3, true}, Case{"amy(Al)", 8, 3, false}, Case{"amy(Al)", 7, 4, false},
                        Case{"bob", 7, 3, false}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.identity) + " " + std::to_string(c.value));
    const bool taken = rt::block_on(
        threads, offer_inbound_browse_answer(*context(), c.name, c.identity, c.value, protocol::Bytes::copy_of("x")));
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(answers->try_recv().has_value(), c.taken);
  }
  close_inbound_browse(*context(), "amy(Al)");
  EXPECT_FALSE(rt::block_on(threads, offer_inbound_browse_answer(*context(), "amy(Al)", 7, 3, protocol::Bytes::copy_of("x"))));
}

}  // namespace korvane::link_queries::active_searches_test
