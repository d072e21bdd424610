// The event record: the millisecond time text, the 256-byte cut and the JSON line's key order.

#include "state/observability/operation_log/operation_event.hpp"

#include <gtest/gtest.h>

#include "log_test_support.hpp"

namespace korvane::operation_log {
namespace {

TEST(OperationEventTime, FormatsMillisecondsOverTheFourDigitYears) {
  struct Case {
    std::int64_t millis;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1740873599999, "2025-03-01T23:59:59.999Z"},
      {1740873599042, "2025-03-01T23:59:59.042Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {-62167219200001, std::nullopt},
      {253402300800000, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(format_utc_millis(c.millis), c.text) << c.millis;
}

TEST(OperationEventTime, AReadingBeforeTheEpochRoundsTowardEarlierTime) {
  // Half a millisecond before the epoch is second -1 and 999 500 000 ns.
  EXPECT_EQ(millis_of(-1, 999500000), -1);
  EXPECT_EQ(millis_of(0, 0), 0);
  EXPECT_EQ(millis_of(-1, 999000000), -1);
  EXPECT_EQ(millis_of(INT64_MAX / 10, 0), std::nullopt);
}

TEST(OperationEventText, CutsAtTheLastCharacterBoundaryNotAbove256Bytes) {
  const std::string three_byte = "\xE3\x81\x82";  // one character
  struct Case {
    std::string text;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {std::string(256, 'a'), 256},
      {std::string(257, 'a'), 256},
      // bytes 255 to 257 (1-based) are one character: the cut falls before it
      {std::string(254, 'a') + three_byte, 254},
      {std::string(253, 'a') + three_byte + "b", 256},
  };
  for (const Case& c : cases) {
    const std::string cut = bounded_event_text(c.text);
    EXPECT_EQ(cut.size(), c.kept);
    EXPECT_EQ(cut, c.text.substr(0, c.kept));
  }
}

TEST(OperationEventJson, WritesTheKeysInRecordOrderAndTheFieldsSorted) {
  auto body = testing::pending();
  body.fields["username"] = "alice";
  body.fields["ip"] = "10.0.0.1";
  body.fields["client"] = "nap \"1\"";
  boost::json::object nested;
  nested["z"] = 1;
  nested["a"] = nullptr;
  body.fields["display"] = nested;
  OperationEvent event{"7:1", std::move(body)};
  EXPECT_EQ(write_operation_event_json(event),
            R"({"id":"7:1","timestampUtc":"2025-03-01T12:00:00.000Z","level":"info","category":"login",)"
            R"("messageKey":"login.accepted","actor":"alice","fields":{"client":"nap \"1\"",)"
            R"("display":{"a":null,"z":1},"ip":"10.0.0.1","username":"alice"},"requestId":null})");

  event.body.request_id = "0f0e0d0c-0000-4000-8000-000000000001";
  event.body.fields = {};
  event.body.level = 1;
  event.body.category = 10;
  EXPECT_EQ(write_operation_event_json(event),
            R"({"id":"7:1","timestampUtc":"2025-03-01T12:00:00.000Z","level":"warning","category":"audit",)"
            R"("messageKey":"login.accepted","actor":"alice","fields":{},)"
            R"("requestId":"0f0e0d0c-0000-4000-8000-000000000001"})");
}

}  // namespace
}  // namespace korvane::operation_log
