#include "share_writer_fixture.hpp"

namespace korvane::share_writer::roots_test {

using namespace test_support;

ContentRoot root_of(std::uint8_t first) {
  ContentRoot root{};
  root[0] = first;
  return root;
}

class ShareRoots : public ShareWriterTest {
 protected:
  RootReply ask(ShareWriterCommand command, const std::shared_ptr<RootReplySlot>& slot) {
    auto outcome = run(command);
    EXPECT_TRUE(outcome.has_value());
    auto reply = slot->value();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(RootNone{});
  }
};

TEST_F(ShareRoots, AttachPickAndRemove) {
  const auto s = session_of(1);
  auto slot = std::make_shared<RootReplySlot>();
  EXPECT_EQ(ask(AttachRoots{s, {{"a", 100, root_of(1)}, {"b", 100, root_of(2)}}, slot}, slot),
            RootReply(std::vector<RootStatus>{RootStatus::NotFound, RootStatus::NotFound}));
  EXPECT_EQ(ask(PickRoot{s, 0, slot}, slot), RootReply(RootNone{}));
  EXPECT_EQ(ask(RemoveRoot{s, root_of(1), slot}, slot), RootReply(RootsRemoved{0}));

  spool(s, "al", {add("a", 10), add("b", 20), add("c", 30), add("d", 40)});
  EXPECT_EQ(ask(PickRoot{s, 7, slot}, slot), RootReply(RootNone{}));
  EXPECT_EQ(ask(AttachRoots{s, {{"c", 30, root_of(1)}, {"a", 10, root_of(3)}, {"b", 20, root_of(2)},
                                {"d", 41, root_of(9)}, {"e", 1, root_of(9)}},
                            slot},
                slot),
            RootReply(std::vector<RootStatus>{RootStatus::Attached, RootStatus::Attached, RootStatus::Attached,
                                              RootStatus::SizeMismatch, RootStatus::NotFound}));
  // In root order: c (1), b (2), a (3); the random number wraps at the count.
  const std::pair<std::uint64_t, RootPicked> picks[] = {
      {0, {root_of(1), 30}}, {1, {root_of(2), 20}}, {2, {root_of(3), 10}}, {3, {root_of(1), 30}}};
  for (const auto& [random, picked] : picks) EXPECT_EQ(ask(PickRoot{s, random, slot}, slot), RootReply(picked)) << random;

  // A second share with the same root; removal clears both.
  EXPECT_EQ(ask(AttachRoots{s, {{"d", 40, root_of(2)}}, slot}, slot),
            RootReply(std::vector<RootStatus>{RootStatus::Attached}));
  EXPECT_EQ(ask(RemoveRoot{s, root_of(2), slot}, slot), RootReply(RootsRemoved{2}));
  EXPECT_EQ(ask(PickRoot{s, 1, slot}, slot), RootReply(RootPicked{root_of(3), 10}));
}

TEST_F(ShareRoots, SessionTotals) {
  auto slot = std::make_shared<TotalsReplySlot>();
  ASSERT_TRUE(run(ReadTotals{session_of(1), slot}).has_value());
  EXPECT_EQ(slot->value(), (shares::ShareTotals{0, 0}));
  spool(session_of(1), "al", {add("a", 10), add("b", 20, false)});
  ASSERT_TRUE(run(ReadTotals{session_of(1), slot}).has_value());
  EXPECT_EQ(slot->value(), (shares::ShareTotals{1, 10}));
}

}  // namespace korvane::share_writer::roots_test
