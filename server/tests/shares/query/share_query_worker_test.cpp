#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cp932.hpp"
#include "hex_text.hpp"
#include "message_types.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"
#include "state/session_registry/session_registry.hpp"
#include "share_query_fixture.hpp"

namespace korvane::shares::query_worker_test {

using namespace query_test_support;

// The file name of each 201 line, then "202" for the end frame, so that a case reads as the
// list the client sees.
std::vector<std::string> search_view(const std::vector<std::string>& frames) {
  std::vector<std::string> view;
  for (const auto& frame : frames) {
    if (frame.rfind("201 ", 0) == 0) {
      const auto open = frame.find('"');
      view.push_back(frame.substr(open + 1, frame.find('"', open + 1) - open - 1));
    } else {
      view.push_back(frame.substr(0, 3) == "202" ? frame : frame.substr(0, 4));
    }
  }
  return view;
}

class ShareSearchWorker : public ShareQueryTest {
 protected:
  void SetUp() override {
    me_ = online({.name = "me", .n = 1});
    me_again_ = online({.name = "me", .n = 2});
    al_ = online({.name = "al", .n = 3, .link_speed = 4});
    bo_ = online({.name = "bo", .n = 4, .data_port = 0});
    spool(me_again_, "me", {mp3_file("song mine.mp3")});
    spool(al_, "al", {mp3_file("song one.mp3"), mp3_file("song two.mp3"), mp3_file("song three.mp3")});
    spool(bo_, "bo", {mp3_file("song bo.mp3"), mp3_file("other.mp3")});
  }
  // The channel items a search for "song" queued, each as the frames it holds.
  std::vector<std::vector<std::string>> search_items(ShareRequester requester) {
    protocol::WireMessage message{protocol::kSearchType, protocol::Bytes::from_string("FILENAME CONTAINS \"song\"")};
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(64);
    const auto session = requester.session;
    ShareQueryRequest request{.requester = std::move(requester),
                              .request = message,
                              .command = *protocol::decode_share_message(message).record(),
                              .repository = repository(),
                              .registry = registry_,
                              .sink = RequesterSink{std::move(sender), session}};
    rt::block_on(runtime_, run_share_query_worker(std::move(request), recorder()));
    std::vector<std::vector<std::string>> items;
    while (auto next = receiver.try_recv()) {
      items.emplace_back();
      append_frame_texts(*next, items.back());
    }
    return items;
  }
  SessionHandle me_, me_again_, al_, bo_;
};

TEST_F(ShareSearchWorker, ResultRulesAndOneEndFrame) {
  struct SearchCase {
    std::string name;
    std::string query;
    ShareQueryLimits limits;
    std::uint16_t requester_port = 6699;
    std::vector<std::string> seen;
  };
  const ShareQueryLimits ceiling_two{.result_ceiling = 2};
  const ShareQueryLimits default_one{.default_results = 1};
  const ShareQueryLimits owner_cap{.owner_result_cap = 2};
  const std::vector<SearchCase> cases = {
      {"nothing matches", "FILENAME CONTAINS \"nowhere\"", {}, 6699, {"202 "}},
      // The requester's own file in another of his sessions is never listed.
      {"every other user's match, in shared order",
       "FILENAME CONTAINS \"song\"",
       {},
       6699,
       {"song one.mp3", "song two.mp3", "song three.mp3", "song bo.mp3", "202 "}},
      {"MAX_RESULTS above the ceiling",
       "FILENAME CONTAINS \"song\" MAX_RESULTS 5",
       ceiling_two,
       6699,
       {"song one.mp3", "song two.mp3", "202 "}},
      {"without MAX_RESULTS the default count",
       "FILENAME CONTAINS \"song\"",
       default_one,
       6699,
       {"song one.mp3", "202 "}},
      {"MAX_RESULTS 0 reads nothing", "FILENAME CONTAINS \"song\" MAX_RESULTS 0", {}, 6699, {"202 "}},
      {"the per-owner cap; other owners still follow",
       "FILENAME CONTAINS \"song\"",
       owner_cap,
       6699,
       {"song one.mp3", "song two.mp3", "song bo.mp3", "202 "}},
      // Both sides firewalled (ports 0, addresses known): bo's rows are not sent.
      {"both firewalled",
       "FILENAME CONTAINS \"song\"",
       {},
       0,
       {"song one.mp3", "song two.mp3", "song three.mp3", "202 "}},
      // al's link speed is 4.
      {"line speed at least 5", "FILENAME CONTAINS \"song\" LINESPEED AT_LEAST 5", {}, 6699, {"song bo.mp3", "202 "}},
      {"line speed at most 4",
       "FILENAME CONTAINS \"song\" LINESPEED AT_BEST 4",
       {},
       6699,
       {"song one.mp3", "song two.mp3", "song three.mp3", "202 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto requester = requester_of(me_, "me");
    requester.data_port = c.requester_port;
    EXPECT_EQ(search_view(answers(requester, protocol::kSearchType, c.query, c.limits)), c.seen);
  }
}

TEST_F(ShareSearchWorker, AResultLineShowsTheHolder) {
  auto frames = answers(requester_of(me_, "me"), protocol::kSearchType, "FILENAME CONTAINS \"bo\"");
  ASSERT_EQ(frames.size(), 2u);
  // bo's address 192.0.2.1 is shown as the number whose lowest byte is the first, only to a
  // Moderator or above.
  EXPECT_EQ(frames[0], "201 \"song bo.mp3\" 00000000000000000000000000000000 100 128 44100 200 bo 0 7");
  frames = answers(requester_of(me_, "me", 2), protocol::kSearchType, "FILENAME CONTAINS \"bo\"");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], "201 \"song bo.mp3\" 00000000000000000000000000000000 100 128 44100 200 bo 16908480 7");
}

TEST_F(ShareSearchWorker, AnOwnerWithSeveralSessionsIsShownByTheFirstThatHoldsTheFile) {
  // cy is online twice (told apart here by link speed, the line's last field) and lists a name
  // once; the line shows the first of cy's live sessions that shares a file of that name, else
  // the row's own session.
  const auto first = online({.name = "cy", .n = 5, .link_speed = 1});
  const auto second = online({.name = "cy", .n = 6, .link_speed = 9});
  spool(second, "cy", {mp3_file("both cy.mp3"), mp3_file("only cy.mp3")});
  spool(first, "cy", {mp3_file("both cy.mp3")});
  const std::string tail = " 00000000000000000000000000000000 100 128 44100 200 cy 0 ";
  EXPECT_EQ(answers(requester_of(me_, "me"), protocol::kSearchType, "FILENAME CONTAINS \"cy\""),
            (std::vector<std::string>{"201 \"both cy.mp3\"" + tail + "1", "201 \"only cy.mp3\"" + tail + "9", "202 "}));
}

TEST_F(ShareSearchWorker, HoldersThatLeftAndRequestersThatLeft) {
  // A holder whose session has ended (its rows not yet removed) is not listed and not counted.
  ASSERT_TRUE(registry_->unregister_session(al_, false).has_value());
  EXPECT_EQ(
      search_view(answers(requester_of(me_, "me"), protocol::kSearchType, "FILENAME CONTAINS \"song\" MAX_RESULTS 1")),
      (std::vector<std::string>{"song bo.mp3", "202 "}));

  // A requester whose session has gone gets no end frame either.
  ASSERT_TRUE(registry_->unregister_session(me_, false).has_value());
  EXPECT_EQ(answers(requester_of(me_, "me"), protocol::kSearchType, "FILENAME CONTAINS \"nowhere\""),
            std::vector<std::string>{});

  // A requester that stopped listening: the worker ends without waiting for room.
  auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(1);
  { auto gone = std::move(receiver); }
  protocol::WireMessage message{protocol::kSearchType, protocol::Bytes::from_string("FILENAME CONTAINS \"song\"")};
  auto requester = requester_of(me_again_, "me");
  ShareQueryRequest request{.requester = requester,
                            .request = message,
                            .command = *protocol::decode_share_message(message).record(),
                            .repository = repository(),
                            .registry = registry_,
                            .sink = RequesterSink{std::move(sender), me_again_}};
  rt::block_on(runtime_, run_share_query_worker(std::move(request), recorder()));
}

// A holder whose session ends after the worker read its presence, while its rows wait for room in
// the requester's channel, is not listed and not counted: a row goes only while its holder is
// still active when it is queued. (The channel is full until al has gone; should the worker not
// have read al's presence by then, al is left out by that read instead.)
TEST_F(ShareSearchWorker, AHolderThatEndsWhileItsRowsWaitForRoomIsLeftOut) {
  auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(1);
  ASSERT_TRUE(sender.try_send(protocol::Bytes::from_string("full")).has_value());
  protocol::WireMessage message{protocol::kSearchType,
                                protocol::Bytes::from_string("FILENAME CONTAINS \"song\" MAX_RESULTS 2")};
  ShareQueryRequest request{.requester = requester_of(me_, "me"),
                            .request = message,
                            .command = *protocol::decode_share_message(message).record(),
                            .repository = repository(),
                            .registry = registry_,
                            .sink = RequesterSink{std::move(sender), me_}};
  std::thread worker([&] { rt::block_on(runtime_, run_share_query_worker(std::move(request), recorder())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(registry_->unregister_session(al_, false).has_value());
  EXPECT_TRUE(receiver.blocking_recv().has_value());  // the item that kept the channel full
  std::vector<std::string> frames;
  while (auto item = receiver.blocking_recv()) append_frame_texts(*item, frames);
  worker.join();
  EXPECT_EQ(search_view(frames), (std::vector<std::string>{"song bo.mp3", "202 "}));
}

TEST_F(ShareSearchWorker, ALocalRequesterGetsItsResultsAndTheEndInOneItemARemoteOneFrameByFrame) {
  struct ItemCase {
    std::string name;
    bool local;
    std::vector<std::size_t> frames_per_item;
  };
  const std::vector<ItemCase> cases = {
      // The session writes an item as it is: the four results and the 202 go out in one write.
      {"local session", true, {5}},
      // A linked server's or guild peer's path takes each item as one frame.
      {"remote requester", false, {1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto requester = requester_of(me_, "me");
    if (!c.local) requester.session.reset();
    const auto items = search_items(requester);
    std::vector<std::size_t> sizes;
    std::vector<std::string> frames;
    for (const auto& item : items) {
      sizes.push_back(item.size());
      frames.insert(frames.end(), item.begin(), item.end());
    }
    EXPECT_EQ(sizes, c.frames_per_item);
    EXPECT_EQ(search_view(frames),
              (std::vector<std::string>{"song one.mp3", "song two.mp3", "song three.mp3", "song bo.mp3", "202 "}));
  }
}

TEST_F(ShareSearchWorker, HashLinesFollowResultsForNcpRequesters) {
  ShareRoot root{};
  root[0] = 0xAB;
  set_root("song bo.mp3", root, bo_);
  auto requester = requester_of(me_, "me");
  requester.takes_hash_lines = true;
  auto frames = answers(requester, protocol::kSearchType, "FILENAME CONTAINS \"bo\"");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1], "9275 hash " + encoding::encode_hex_lower(root));
  EXPECT_EQ(frames[2], "202 ");
}

// Every frame of a search as the requester receives it, byte for byte: the optional queue and
// software fields, the requester's encoding (a name with no CP932 form is left out with its line),
// the hash lines of an owner with several sessions, and the per-owner cap over several pages.
TEST_F(ShareSearchWorker, ResultFramesByteForByte) {
  const auto ko = online({.name = "ko", .n = 7});
  const auto dj = online({.name = "dj", .n = 8, .link_speed = 3, .software = "Nap 1.0", .transfers = {{3, 2, 1}}});
  const auto em_first = online({.name = "em", .n = 9, .link_speed = 2});
  const auto em_second = online({.name = "em", .n = 10, .link_speed = 5});
  spool(ko, "ko", {mp3_file("\xE6\x9B\xB2 ko tune.mp3"), mp3_file("\xF0\x9F\x98\x80 ko tune.mp3"),
                   mp3_file("ko plain tune.mp3", 7, 96, 22050, 30)});
  spool(dj, "dj", {mp3_file("dj tune.mp3", 5000000000)});
  spool(em_first, "em", {mp3_file("twin tune.mp3")});
  spool(em_second, "em", {mp3_file("twin tune.mp3"), mp3_file("twin other.mp3", 1, 0, 0, 0)});
  ShareRoot root{};
  root[0] = 0x5C;
  root[31] = 0x01;
  set_root("twin tune.mp3", root, em_second);
  const std::string zero = " 00000000000000000000000000000000 ";
  const std::string hash = "9275 hash " + encoding::encode_hex_lower(root);
  const auto cp932 = [](const std::string& frame) {
    return frame.substr(0, 4) + encoding::encode_cp932_text(frame.substr(4)).value();
  };
  const std::string skipped = "KORVANE_SHARE_SEARCH_ROW_SKIPPED error=the text cannot be encoded for the requester";
  struct FrameCase {
    std::string name;
    std::string query;
    bool utf8 = true;
    bool hash_lines = false;
    ShareQueryLimits limits;
    std::vector<std::string> frames;
    std::vector<std::string> lines;
  };
  const std::vector<FrameCase> cases = {
      {"queue and software: A + B - C, a quoted version; n/a and an empty version",
       "FILENAME CONTAINS \"plain\" SHOW_QUEUE SHOW_SOFTWARE",
       true,
       false,
       {},
       {"201 \"ko plain tune.mp3\"" + zero + "7 96 22050 30 ko 0 7 n/a \"\"", "202 "},
       {}},
      {"a size beyond 32 bits, queue and software",
       "FILENAME CONTAINS \"dj\" SHOW_SOFTWARE SHOW_QUEUE",
       true,
       false,
       {},
       {"201 \"dj tune.mp3\"" + zero + "5000000000 128 44100 200 dj 0 3 4 \"Nap 1.0\"", "202 "},
       {}},
      {"a UTF-8 requester gets every name as it is",
       "FILENAME CONTAINS \"ko\"",
       true,
       false,
       {},
       {"201 \"\xE6\x9B\xB2 ko tune.mp3\"" + zero + "100 128 44100 200 ko 0 7",
        "201 \"\xF0\x9F\x98\x80 ko tune.mp3\"" + zero + "100 128 44100 200 ko 0 7",
        "201 \"ko plain tune.mp3\"" + zero + "7 96 22050 30 ko 0 7", "202 "},
       {}},
      {"a CP932 requester: the name without a CP932 form is left out",
       "FILENAME CONTAINS \"ko\"",
       false,
       false,
       {},
       {cp932("201 \"\xE6\x9B\xB2 ko tune.mp3\"" + zero + "100 128 44100 200 ko 0 7"),
        "201 \"ko plain tune.mp3\"" + zero + "7 96 22050 30 ko 0 7", "202 "},
       {skipped}},
      // The row is em's first session's (the second's copy of the name is a duplicate), which has
      // no root: the line shows that session, the first live one holding the name, with the root
      // em recorded in the other; a name only the second session holds is shown by it, rootless.
      {"hash lines of an owner with several sessions",
       "FILENAME CONTAINS \"twin\"",
       true,
       true,
       {},
       {"201 \"twin tune.mp3\"" + zero + "100 128 44100 200 em 0 2", hash,
        "201 \"twin other.mp3\"" + zero + "1 0 0 0 em 0 5", "202 "},
       {}},
      // Two results wanted, one per owner: ko's first row goes, its next two (the second of them
      // on a page of its own) are over the cap, and the page after them brings dj's.
      {"the per-owner cap over several pages",
       "FILENAME CONTAINS \"tune\" MAX_RESULTS 2",
       true,
       false,
       {.owner_result_cap = 1},
       {"201 \"\xE6\x9B\xB2 ko tune.mp3\"" + zero + "100 128 44100 200 ko 0 7",
        "201 \"dj tune.mp3\"" + zero + "5000000000 128 44100 200 dj 0 3", "202 "},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_->second.clear();
    auto requester = requester_of(me_, "me");
    requester.utf8 = c.utf8;
    requester.takes_hash_lines = c.hash_lines;
    EXPECT_EQ(answers(requester, protocol::kSearchType, c.query, c.limits), c.frames);
    EXPECT_EQ(lines(), c.lines);
  }
}

TEST_F(ShareSearchWorker, APermitWaitThatRunsOutIsAnsweredWithTheEndFrameAlone) {
  auto permits = std::make_shared<ShareWorkerPermits>(1, 8, std::chrono::milliseconds(20));
  auto held = rt::block_on(runtime_, permits->acquire(session_registry::session_id_text(me_.id)));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(answers(requester_of(me_, "me"), protocol::kSearchType, "FILENAME CONTAINS \"song\"", {}, permits),
            std::vector<std::string>{"202 "});
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "KORVANE_SHARE_QUERY_DEGRADED error_id=share-worker-permit-wait message_type=200"});
  held.reset();
  EXPECT_EQ(permits->requester_count(), 0u);
  EXPECT_EQ(
      search_view(answers(requester_of(me_, "me"), protocol::kSearchType, "FILENAME CONTAINS \"bo\"", {}, permits)),
      (std::vector<std::string>{"song bo.mp3", "202 "}));
}

// A worker reads the share database only with a read place: while every place is taken its search
// waits (it cannot end before the place is given back) and then answers in full; the place comes
// back once the search is done.
TEST_F(ShareSearchWorker, ReadsWaitForAReadPlace) {
  auto permits = std::make_shared<ShareWorkerPermits>(2, 8, std::chrono::seconds(10), 1);
  auto place = permits->read_places()->try_acquire();
  ASSERT_TRUE(place.has_value());
  constexpr auto kHeld = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_for(kHeld);
    place->release();
  });
  const auto frames = answers(requester_of(me_, "me"), protocol::kSearchType, "FILENAME CONTAINS \"bo\"", {}, permits);
  const auto waited = std::chrono::steady_clock::now() - start;
  releaser.join();
  EXPECT_EQ(search_view(frames), (std::vector<std::string>{"song bo.mp3", "202 "}));
  EXPECT_GE(waited, kHeld);
  EXPECT_EQ(permits->read_places()->available_permits(), 1u);
}

// A search with a word no shared name holds is answered from the name filter: its 202 comes while
// the only read place is taken, so it read nothing. A word some name holds still waits to read.
TEST_F(ShareSearchWorker, ASearchNoNameCanMatchIsAnsweredWithoutARead) {
  auto permits = std::make_shared<ShareWorkerPermits>(2, 8, std::chrono::seconds(10), 1);
  auto place = permits->read_places()->try_acquire();
  ASSERT_TRUE(place.has_value());
  std::atomic<bool> answered{false};
  std::atomic<bool> released_unanswered{false};
  std::thread releaser([&] {
    // Only a search that waits for the place needs this; it then fails the test below.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answered.load() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    released_unanswered = !answered.load();
    place->release();
  });
  const auto frames =
      answers(requester_of(me_, "me"), protocol::kSearchType, "FILENAME CONTAINS \"nowhere\"", {}, permits);
  answered = true;
  releaser.join();
  EXPECT_EQ(search_view(frames), (std::vector<std::string>{"202 "}));
  EXPECT_FALSE(released_unanswered.load());
}

class ShareBrowseWorker : public ShareQueryTest {};

TEST_F(ShareBrowseWorker, MissingCloakedAndSharingUsers) {
  const auto me = online({.name = "me", .n = 1});
  const auto al = online({.name = "Al", .n = 2, .address = {1, 2, 3, 4}});
  const auto cy = online({.name = "cy", .n = 3, .level = 2, .cloaked = true});
  spool(al, "al", {mp3_file("one.mp3"), mp3_file("two.mp3"), mp3_file("three.mp3")});
  spool(cy, "cy", {mp3_file("hidden.mp3")});
  const std::string row = " 00000000000000000000000000000000 100 128 44100 200";
  const ShareQueryLimits limited{.browse_limit = 2, .browse_unlimited = false};
  struct BrowseCase {
    std::string name;
    std::string target;
    std::uint8_t level;
    std::vector<std::string> frames;
  };
  const std::vector<BrowseCase> cases = {
      {"a user who is not online", "zed", 1, {"213 zed"}},
      {"a cloaked user, asked by a User", "cy", 1, {"213 cy"}},
      {"a cloaked user, asked by a Moderator", "cy", 2, {"212 cy \"hidden.mp3\"" + row, "213 cy 16908480"}},
      // A User stops at the browse limit and sees the address 0.
      {"a sharing user, asked by a User",
       "al",
       1,
       {"212 Al \"one.mp3\"" + row, "212 Al \"two.mp3\"" + row, "213 Al 0"}},
      // Elite browses without the limit; 1.2.3.4 is shown as 4*2^24 + 3*2^16 + 2*2^8 + 1.
      {"a sharing user, asked by Elite",
       "AL",
       4,
       {"212 Al \"one.mp3\"" + row, "212 Al \"two.mp3\"" + row, "212 Al \"three.mp3\"" + row, "213 Al 67305985"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answers(requester_of(me, "me", c.level), protocol::kBrowseType, c.target, limited), c.frames);
  }
}

// A file whose name has no form in the requester's encoding is left out with its line; it does
// not count toward the limit, and the files after it still come.
TEST_F(ShareBrowseWorker, AFileWithoutAFormInTheRequestersEncodingIsLeftOut) {
  const auto me = online({.name = "me", .n = 1});
  const auto al = online({.name = "al", .n = 2});
  spool(al, "al", {mp3_file("one.mp3"), mp3_file("\xF0\x9F\x98\x80.mp3"), mp3_file("two.mp3"), mp3_file("three.mp3")});
  const std::string row = " 00000000000000000000000000000000 100 128 44100 200";
  auto cp932 = requester_of(me, "me");
  cp932.utf8 = false;
  const ShareQueryLimits limited{.browse_limit = 2, .browse_unlimited = false};
  EXPECT_EQ(answers(cp932, protocol::kBrowseType, "al", limited),
            (std::vector<std::string>{"212 al \"one.mp3\"" + row, "212 al \"two.mp3\"" + row, "213 al 0"}));
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "KORVANE_SHARE_BROWSE_ROW_SKIPPED error=the text cannot be encoded for the requester"});
}

// A browse of many batches whose requester stopped listening ends at once: the reading stops at
// its next hand-over and the worker waits for it before it ends.
TEST_F(ShareBrowseWorker, ARequesterThatStoppedListeningEndsALongBrowse) {
  const auto me = online({.name = "me", .n = 1});
  const auto al = online({.name = "al", .n = 2});
  std::vector<SpoolItem> files;
  for (int n = 0; n < 2000; ++n) files.push_back(mp3_file("file number " + std::to_string(n) + ".mp3"));
  spool(al, "al", files);
  auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(1);
  { auto gone = std::move(receiver); }
  protocol::WireMessage message{protocol::kBrowseType, protocol::Bytes::from_string("al")};
  ShareQueryRequest request{.requester = requester_of(me, "me"),
                            .request = message,
                            .command = *protocol::decode_share_message(message).record(),
                            .repository = repository(),
                            .registry = registry_,
                            .sink = RequesterSink{std::move(sender), me}};
  rt::block_on(runtime_, run_share_query_worker(std::move(request), recorder()));
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

class HashFindWorker : public ShareQueryTest {};

TEST_F(HashFindWorker, RootMatchesUnderTheHolderRules) {
  const auto me = online({.name = "me", .n = 1});
  const auto al = online({.name = "al", .n = 2});
  const auto bo = online({.name = "bo", .n = 3});
  ShareRoot root{};
  root[31] = 7;
  ShareRoot lonely{};
  lonely[0] = 1;
  spool(me, "me", {mp3_file("mine.mp3"), mp3_file("solo.mp3")});
  spool(al, "al", {mp3_file("a.mp3"), mp3_file("b.mp3"), mp3_file("c.mp3")});
  spool(bo, "bo", {mp3_file("d.mp3")});
  for (const auto* name : {"a.mp3", "b.mp3", "c.mp3"}) set_root(name, root, al);
  set_root("d.mp3", root, bo);
  set_root("mine.mp3", root, me);
  set_root("solo.mp3", lonely, me);
  const std::string hex = encoding::encode_hex_lower(root);
  const std::string tail = " 100 128 44100 200 ";

  // The requester's own copy is never listed; with a per-owner cap of 1, al is listed once; the
  // end line counts what was queued.
  EXPECT_EQ(hash_answers(requester_of(me, "me"), root, ShareQueryLimits{.owner_result_cap = 1}),
            (std::vector<std::string>{"9275 result \"a.mp3\" " + hex + tail + "al 0 7",
                                      "9275 result \"d.mp3\" " + hex + tail + "bo 0 7", "9275 end " + hex + " 2"}));
  EXPECT_EQ(hash_answers(requester_of(me, "me"), lonely),
            std::vector<std::string>{"9275 end " + encoding::encode_hex_lower(lonely) + " 0"});
}

}  // namespace korvane::shares::query_worker_test
