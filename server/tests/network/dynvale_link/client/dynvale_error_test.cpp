// The service's error body and the classification of replies into DynvaleError, with the text
// form the link's diagnostic lines print.

#include "network/dynvale_link/client/dynvale_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::dynvale_client {
namespace {

TEST(DynvaleErrorTest, ErrorCodeIsReadFromTheBodyStrictly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {R"({"error":"label_taken"})", "label_taken"},
      {R"({"detail":1,"error":"label_taken","more":[true]})", "label_taken"},
      {R"(["label_taken"])", "label_taken"},
      {R"({"error":"Label_taken"})", std::nullopt},
      {R"({"error":"a","error":"b"})", std::nullopt},
      {R"({"error":7})", std::nullopt},
      {R"({"other":"x"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["a","b"])", std::nullopt},
      {R"({"error":"a"} x)", std::nullopt},
      {"", std::nullopt},
      {"{\"error\":\"" + std::string(40, 'a') + "\"}", std::string(40, 'a')},
      {"{\"error\":\"" + std::string(41, 'a') + "\"}", std::nullopt},
      {R"({"error":""})", std::nullopt},
      {R"({"error":"with-dash"})", std::nullopt},
  };
  for (const auto& [body, code] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(parse_service_error_code(body), code);
  }
}

TEST(DynvaleErrorTest, RepliesAreClassifiedAndPrinted) {
  struct Case {
    std::optional<ServiceReply> reply;
    DynvaleError error;
    std::string text;
  };
  const auto reply = [](std::uint16_t status, std::string body, std::optional<std::uint64_t> retry = std::nullopt) {
    return std::optional<ServiceReply>(ServiceReply{retry, std::move(body), status});
  };
  const std::vector<Case> cases{
      {std::nullopt, DynvaleErrorKind::Unreachable, "Unreachable"},
      {reply(422, R"({"error":"label_taken"})"), {DynvaleErrorKind::Rejected, "label_taken"}, R"(Rejected("label_taken"))"},
      {reply(422, ""), {DynvaleErrorKind::Rejected, "bad_request"}, R"(Rejected("bad_request"))"},
      {reply(400, R"({"error":"Bad"})"), {DynvaleErrorKind::Rejected, "bad_request"}, R"(Rejected("bad_request"))"},
      {reply(409, R"({"error":"taken"})"), {DynvaleErrorKind::Rejected, "taken"}, R"(Rejected("taken"))"},
      {reply(401, ""), DynvaleErrorKind::BadCredentials, "BadCredentials"},
      {reply(429, ""), {DynvaleErrorKind::RateLimited, "", std::nullopt}, "RateLimited(None)"},
      {reply(429, "", 120), {DynvaleErrorKind::RateLimited, "", 120}, "RateLimited(Some(120))"},
      {reply(503, ""), {DynvaleErrorKind::Unavailable, "maintenance"}, R"(Unavailable("maintenance", None))"},
      {reply(503, "not json", 120), {DynvaleErrorKind::Unavailable, "maintenance", 120},
       R"(Unavailable("maintenance", Some(120)))"},
      {reply(503, R"({"error":"upgrade"})"), {DynvaleErrorKind::Unavailable, "upgrade"},
       R"(Unavailable("upgrade", None))"},
      {reply(500, R"({"error":"boom"})"), DynvaleErrorKind::Unexpected, "Unexpected"},
      {reply(404, ""), DynvaleErrorKind::Unexpected, "Unexpected"},
      {reply(403, ""), DynvaleErrorKind::Unexpected, "Unexpected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DynvaleError error = service_error_from_reply(c.reply);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.text(), c.text);
  }
  EXPECT_EQ(DynvaleError(DynvaleErrorKind::Rejected, "a\"b\\").text(), R"(Rejected("a\"b\\"))");
  EXPECT_EQ(DynvaleError(DynvaleErrorKind::Storage).text(), "Storage");
}

}  // namespace
}  // namespace korvane::dynvale_client
