#include "links/extension/link_frame_adaptation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::link_extension {
namespace {

using D = LinkDialect;

protocol::WireMessage frame_of(std::uint16_t type, std::string_view payload) {
  return protocol::WireMessage{type, protocol::Bytes::copy_of(payload)};
}

// A user record of 17 base arguments (argument 3 the level), then whatever follows.
std::string user_record(std::string_view level, std::string_view after = "") {
  std::string record = "alice cred 6699 ";
  record.append(level);
  record.append(" 0 0 0 0 0 0 0 0 0 0 20 0 0");
  record.append(after);
  return record;
}

constexpr std::string_view kFaceNapTail = " 0 0 0 0 0";
constexpr std::string_view kFaceNapConsoleTail = " 1 0 0 \"\" 0";

struct AdaptCase {
  std::string name;
  std::uint16_t type;
  std::string payload;
  D source;
  D destination;
  bool sync_registered;
  AdaptationOutcome outcome;
  std::string replaced;  // the new payload when replaced
};

TEST(AdaptFrameForPeer, EachDestinationGetsWhatItsKindReads) {
  const std::string ext1 = user_record("1", " 500 korvane-ext1 a b");
  const std::string balance = user_record("1", " 500");
  const std::string points = "alice 1 2 3 4 5 6 7 8 9";
  const std::string account = "bob cred 1 0 0 0 0 0 korvane-ext1 x";
  const std::vector<AdaptCase> cases = {
      // User records with the ext1 tail: the older kinds lose the tail, SlavaNap also the balance.
      {"8012 ext1 to SlavaNap24", 8012, ext1, D::Korvane, D::SlavaNap24, false, AdaptationOutcome::Replaced,
       user_record("1")},
      {"8012 ext1 to SlavaNap23", 8012, ext1, D::Korvane, D::SlavaNap23, false, AdaptationOutcome::Replaced,
       user_record("1")},
      {"8012 ext1 to FaceNap", 8012, ext1, D::Korvane, D::FaceNap, false, AdaptationOutcome::Replaced,
       balance + std::string(kFaceNapTail)},
      {"8013 ext1 of a Console to FaceNap", 8013, user_record("5", " 500 korvane-ext1 a b"), D::Korvane, D::FaceNap,
       false, AdaptationOutcome::Replaced, user_record("5", " 500") + std::string(kFaceNapConsoleTail)},
      {"8012 ext1 to Korvane", 8012, ext1, D::Korvane, D::Korvane, false, AdaptationOutcome::Unchanged, ""},
      {"8012 with the balance only to SlavaNap23", 8012, balance, D::Korvane, D::SlavaNap23, false,
       AdaptationOutcome::Replaced, user_record("1")},
      {"8012 of 19 arguments without the marker", 8012, user_record("1", " 500 other"), D::Korvane, D::SlavaNap24,
       false, AdaptationOutcome::Unchanged, ""},
      {"8012 of 20 arguments without the marker", 8012, user_record("1", " 500 other x"), D::Korvane, D::FaceNap,
       false, AdaptationOutcome::Unchanged, ""},
      {"8012 of the base record only", 8012, user_record("1"), D::Korvane, D::FaceNap, false,
       AdaptationOutcome::Unchanged, ""},
      {"8012 whose level is no number to FaceNap", 8012, user_record("x", " 500"), D::Korvane, D::FaceNap, false,
       AdaptationOutcome::Replaced, user_record("x", " 500") + std::string(kFaceNapTail)},
      // A quoted argument starting the cut: its quote is left out with the separator.
      {"8012 cut before a quoted balance", 8012, user_record("1", " \"5 0\""), D::Korvane, D::SlavaNap24, false,
       AdaptationOutcome::Replaced, user_record("1")},
      // Frames from the older kinds pass as they came.
      {"8012 from FaceNap", 8012, ext1, D::FaceNap, D::SlavaNap24, false, AdaptationOutcome::Unchanged, ""},
      // Points updates.
      {"8017 to FaceNap", 8017, points, D::Korvane, D::FaceNap, false, AdaptationOutcome::Replaced,
       points + std::string(kFaceNapTail)},
      {"8017 to SlavaNap24", 8017, points, D::Korvane, D::SlavaNap24, false, AdaptationOutcome::Replaced,
       "alice 1 2 3 4 5 6 7 8"},
      {"8017 of nine arguments", 8017, "alice 1 2 3 4 5 6 7 8", D::Korvane, D::FaceNap, false,
       AdaptationOutcome::Unchanged, ""},
      {"8017 to Korvane", 8017, points, D::Korvane, D::Korvane, false, AdaptationOutcome::Unchanged, ""},
      // Channel definitions.
      {"8008 ext1 to SlavaNap23", 8008, "#c topic 0 0 0 0 korvane-ext1 3", D::Korvane, D::SlavaNap23, false,
       AdaptationOutcome::Replaced, "#c topic 0 0 0 0"},
      {"8008 ext1 to Korvane", 8008, "#c topic 0 0 0 0 korvane-ext1 3", D::Korvane, D::Korvane, false,
       AdaptationOutcome::Unchanged, ""},
      {"8008 without the marker", 8008, "#c topic 0 0 0 0 other", D::Korvane, D::FaceNap, false,
       AdaptationOutcome::Unchanged, ""},
      // Registered accounts with the ext1 tail travel only to Korvane peers, only when allowed.
      {"8020 ext1 to Korvane, allowed", 8020, account, D::Korvane, D::Korvane, true, AdaptationOutcome::Unchanged, ""},
      {"8020 ext1 to Korvane, not allowed", 8020, account, D::Korvane, D::Korvane, false, AdaptationOutcome::Dropped,
       ""},
      {"8020 ext1 to SlavaNap24", 8020, account, D::Korvane, D::SlavaNap24, true, AdaptationOutcome::Dropped, ""},
      {"8020 without the marker", 8020, "bob cred 1 0 0 0 0 0", D::Korvane, D::FaceNap, false,
       AdaptationOutcome::Unchanged, ""},
      // Address bans never reach the older kinds, whatever kind sent them.
      {"612 on an address to SlavaNap24", 612, "op *!10.0.0.1 spam", D::Korvane, D::SlavaNap24, false,
       AdaptationOutcome::Dropped, ""},
      {"612 on an address from FaceNap to FaceNap", 612, "op 10.0.0.0/8 spam", D::FaceNap, D::FaceNap, false,
       AdaptationOutcome::Dropped, ""},
      {"612 on an address to Korvane", 612, "op *!10.0.0.1 spam", D::Korvane, D::Korvane, false,
       AdaptationOutcome::Unchanged, ""},
      {"612 on a wildcard pattern", 612, "op *!10.0.* spam", D::Korvane, D::SlavaNap24, false,
       AdaptationOutcome::Unchanged, ""},
      {"8022 on an address", 8022, "10.1.2.3 op 0 reason", D::Korvane, D::SlavaNap23, false,
       AdaptationOutcome::Dropped, ""},
      {"8022 on a name", 8022, "mallory op 0 reason", D::Korvane, D::SlavaNap23, false, AdaptationOutcome::Unchanged,
       ""},
      {"a type without a rule", 9999, "x y", D::Korvane, D::FaceNap, false, AdaptationOutcome::Unchanged, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto adapted = adapt_frame_for_peer(c.source, c.destination, frame_of(c.type, c.payload), c.sync_registered);
    EXPECT_EQ(adapted.outcome, c.outcome);
    ASSERT_EQ(adapted.frame.has_value(), c.outcome == AdaptationOutcome::Replaced);
    if (!adapted.frame) continue;
    EXPECT_EQ(adapted.frame->type, c.type);
    EXPECT_EQ(adapted.frame->payload.view(), c.replaced);
  }
}

struct BanCase {
  std::uint16_t type;
  std::string payload;
  bool address;
};

TEST(IsAddressBanFrame, TheTargetArgumentByTypeMustNameAnAddressOrNetwork) {
  const std::vector<BanCase> cases = {
      {612, "op 10.0.0.1", true},          {614, "op *!::1", true},       {8030, "op 192.168.0.0/16 x", true},
      {8116, "op bob!10.0.0.1", true},     {8117, "op 10.0.0.0/33", false}, {8022, "*!2001:db8::/32 op", true},
      {612, "10.0.0.1 bob", false},        {612, "op", false},              {612, "op bob", false},
      {612, "op \"\xff.1\"", false},       {205, "op 10.0.0.1", false},     {8022, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.payload);
    EXPECT_EQ(is_address_ban_frame(frame_of(c.type, c.payload)), c.address);
  }
}

struct TruncateCase {
  std::string payload;
  std::size_t n;
  std::optional<std::string> kept;
};

TEST(TruncatePayloadAtArg, CutsAtTheSeparatorBeforeTheArgument) {
  const std::vector<TruncateCase> cases = {
      {"a b c", 3, "a b c"},  {"a b c", 4, std::nullopt}, {"a b c", 1, "a"},          {"a b c", 0, std::nullopt},
      {"a \"b c\" d", 1, "a"}, {"\"a b\" c", 0, std::nullopt}, {"a b c", 2, "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload + " at " + std::to_string(c.n));
    const auto spans = protocol::split_arguments(c.payload);
    const auto kept = truncate_payload_at_arg(c.payload, spans, c.n);
    ASSERT_EQ(kept.has_value(), c.kept.has_value());
    if (kept) {
      EXPECT_EQ(*kept, *c.kept);
    }
  }
}

}  // namespace
}  // namespace korvane::link_extension
