// The family revision layer against a scripted inner service: the canonical revision, which
// replies it rewrites, and the PUT's read, compare, forward and retry steps.

#include "admin/settings/settings_families/family_revision.hpp"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <deque>
#include <vector>

#include "base/json/value_tree.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

boost::json::value parsed(std::string_view text) { return json::parse_to_value(text).value(); }

TEST(FamilyRevision, IsTheHashOfTheSortedDocumentWithoutItsRevision) {
  // Reference values: SHA-256 of the sorted compact text, first 8 bytes, low 53 bits.
  EXPECT_EQ(compute_family_revision(parsed(R"({"b":{"d":-2,"c":1.5},"revision":9,"a":[true,null,"x"]})")),
            8553846982274664u);
  EXPECT_EQ(compute_family_revision(parsed(R"({"revision":3,"defaultBanTimeoutSecs":2678400})")), 1737378478822643u);
  // Only the top-level revision is left out.
  EXPECT_NE(compute_family_revision(parsed(R"({"a":{"revision":1}})")),
            compute_family_revision(parsed(R"({"a":{"revision":2}})")));
  EXPECT_EQ(compute_family_revision(parsed(R"({"revision":1,"a":1})")),
            compute_family_revision(parsed(R"({"a":1,"revision":2})")));
}

// An inner service that records what reached it and answers from a script.
struct Scripted {
  std::vector<AdminRequest> seen;
  std::deque<AdminResponse> answers;
};

admin_http::AdminService scripted_service(std::shared_ptr<Scripted> script) {
  return [script](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    script->seen.push_back(request);
    AdminResponse answer = std::move(script->answers.front());
    script->answers.pop_front();
    co_return answer;
  };
}

class FamilyRevisionLayerTest : public ::testing::Test {
 protected:
  AdminResponse send(std::string method, std::string target, std::optional<std::string> revision = std::nullopt,
                     std::string body = "{}") {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Content-Length", std::to_string(body.size()));
    if (revision) request.headers.add("If-Match", *revision);
    request.body = std::move(body);
    return rt::block_on(runtime, family_revision_layer(std::move(request), scripted_service(script)));
  }
  static std::string family_revision_of(std::string_view document) {
    return std::to_string(compute_family_revision(parsed(document)));
  }

  std::shared_ptr<Scripted> script = std::make_shared<Scripted>();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

constexpr std::string_view kBanReply = R"({"revision":7,"defaultBanTimeoutSecs":60})";
constexpr std::string_view kLogin = "/api/v1/admin/settings/login";
constexpr std::string_view kBan = "/api/v1/admin/settings/ban";

TEST_F(FamilyRevisionLayerTest, RewritesTrackedGetRepliesOnly) {
  const std::string ban_revision = family_revision_of(kBanReply);
  struct Case {
    std::string method;
    std::string target;
    AdminResponse answer;
    int status;
    std::string body;
  };
  AdminResponse with_length = AdminResponse::json(200, std::string(kBanReply));
  with_length.headers.add("Content-Length", "41");
  const std::vector<Case> cases = {
      {"GET", std::string(kBan), with_length, 200, R"({"defaultBanTimeoutSecs":60,"revision":)" + ban_revision + "}"},
      {"GET", std::string(kBan) + "?x=1", AdminResponse::json(200, std::string(kBanReply)), 200,
       R"({"defaultBanTimeoutSecs":60,"revision":)" + ban_revision + "}"},
      {"GET", std::string(kBan), AdminResponse::json(503, R"({"error":"ban_settings_unavailable","revision":1})"), 503,
       R"({"error":"ban_settings_unavailable","revision":1})"},
      {"GET", std::string(kBan), AdminResponse::json(200, R"({"revision":-1,"b":1})"), 200, R"({"revision":-1,"b":1})"},
      {"GET", std::string(kBan), AdminResponse::json(200, "not json"), 200, "not json"},
      {"GET", "/api/v1/admin/settings/admin-access", AdminResponse::json(200, std::string(kBanReply)), 200,
       std::string(kBanReply)},
      {"GET", "/api/v1/admin/settings/upnp/run", AdminResponse::json(200, std::string(kBanReply)), 200,
       std::string(kBanReply)},
      {"GET", std::string(kBan) + "/", AdminResponse::json(200, std::string(kBanReply)), 200, std::string(kBanReply)},
      {"GET", "/api/v1/admin/settings/Ban", AdminResponse::json(200, std::string(kBanReply)), 200,
       std::string(kBanReply)},
      {"DELETE", std::string(kBan), AdminResponse::json(200, std::string(kBanReply)), 200, std::string(kBanReply)},
  };
  for (const auto& c : cases) {
    script->answers.push_back(c.answer);
    const AdminResponse reply = send(c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    EXPECT_FALSE(reply.headers.find("Content-Length")) << c.target;
  }
}

TEST_F(FamilyRevisionLayerTest, AReplyReadAgainIsRewrittenToTheSameBytes) {
  // The second and third answers repeat the first text (one with its length header), the last
  // differs in one value: each is rewritten as if it were the first.
  constexpr std::string_view kChanged = R"({"revision":7,"defaultBanTimeoutSecs":61})";
  AdminResponse with_length = AdminResponse::json(200, std::string(kBanReply));
  with_length.headers.add("Content-Length", "41");
  for (const AdminResponse& answer : {AdminResponse::json(200, std::string(kBanReply)), with_length,
                                      AdminResponse::json(200, std::string(kBanReply)),
                                      AdminResponse::json(200, std::string(kChanged))}) {
    const std::string_view text = answer.body == kChanged ? kChanged : kBanReply;
    script->answers.push_back(answer);
    const AdminResponse reply = send("GET", std::string(kBan));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"defaultBanTimeoutSecs":)" + std::string(text == kChanged ? "61" : "60") +
                              R"(,"revision":)" + family_revision_of(text) + "}");
    EXPECT_FALSE(reply.headers.find("Content-Length"));
  }
}

TEST_F(FamilyRevisionLayerTest, TranslatesTheFamilyRevisionIntoTheRecordRevision) {
  script->answers.push_back(AdminResponse::json(200, std::string(kBanReply)));
  script->answers.push_back(AdminResponse::json(200, R"({"revision":8,"defaultBanTimeoutSecs":61})"));
  const AdminResponse reply =
      send("PUT", std::string(kBan), "\"" + family_revision_of(kBanReply) + "\"", R"({"defaultBanTimeoutSecs":61})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"defaultBanTimeoutSecs":61,"revision":)" + family_revision_of(R"({"defaultBanTimeoutSecs":61})") + "}");
  ASSERT_EQ(script->seen.size(), 2u);
  const AdminRequest& read = script->seen[0];
  EXPECT_EQ(read.method, "GET");
  EXPECT_TRUE(read.body.empty());
  EXPECT_FALSE(read.headers.find("If-Match"));
  EXPECT_FALSE(read.headers.find("Content-Type"));
  const AdminRequest& forwarded = script->seen[1];
  EXPECT_EQ(forwarded.method, "PUT");
  EXPECT_EQ(forwarded.headers.find("If-Match"), "7");
  EXPECT_FALSE(forwarded.headers.find("Content-Length"));
  EXPECT_EQ(forwarded.headers.find("Content-Type"), "application/json");
  EXPECT_EQ(forwarded.body, R"({"defaultBanTimeoutSecs":61})");
}

TEST_F(FamilyRevisionLayerTest, PutOutcomes) {
  const std::string current = family_revision_of(kBanReply);
  const auto read_reply = [] { return AdminResponse::json(200, std::string(kBanReply)); };
  const auto conflict = [] { return AdminResponse::json(412, R"({"error":"revision_conflict"})"); };
  struct Case {
    std::string name;
    std::optional<std::string> if_match;
    std::vector<AdminResponse> answers;
    int status;
    std::string body;
    std::size_t reached;  // requests that reached the inner service
  };
  const std::vector<Case> cases = {
      {"no revision: the handler answers",
       std::nullopt,
       {AdminResponse::json(428, R"({"error":"if_match_required"})")},
       428,
       R"({"error":"if_match_required"})",
       1},
      {"weak tag: the handler answers",
       "W/\"" + current + "\"",
       {AdminResponse::json(428, R"({"error":"if_match_required"})")},
       428,
       R"({"error":"if_match_required"})",
       1},
      {"stale family revision: nothing forwarded", "1", {read_reply()}, 412, R"({"error":"revision_conflict"})", 1},
      {"the read fails",
       current,
       {AdminResponse::json(503, R"({"error":"ban_settings_unavailable"})")},
       503,
       R"({"error":"ban_settings_unavailable"})",
       1},
      {"the read is no document", current, {AdminResponse::json(200, R"({"defaultBanTimeoutSecs":1})")}, 500, "", 1},
      {"the handler refuses",
       current,
       {read_reply(), AdminResponse::json(400, R"({"error":"invalid_ban_settings"})")},
       400,
       R"({"error":"invalid_ban_settings"})",
       2},
      {"four record conflicts, then saved",
       current,
       {read_reply(), conflict(), read_reply(), conflict(), read_reply(), conflict(), read_reply(), conflict(),
        read_reply(), AdminResponse::json(200, R"({"revision":12,"defaultBanTimeoutSecs":60})")},
       200,
       R"({"defaultBanTimeoutSecs":60,"revision":)" + current + "}",
       10},
      {"five record conflicts",
       current,
       {read_reply(), conflict(), read_reply(), conflict(), read_reply(), conflict(), read_reply(), conflict(),
        read_reply(), conflict()},
       412,
       R"({"error":"revision_conflict"})",
       10},
  };
  for (const auto& c : cases) {
    script->seen.clear();
    script->answers.assign(c.answers.begin(), c.answers.end());
    const AdminResponse reply = send("PUT", std::string(kBan), c.if_match, R"({"defaultBanTimeoutSecs":60})");
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    EXPECT_EQ(script->seen.size(), c.reached) << c.name;
    EXPECT_TRUE(script->answers.empty()) << c.name;
  }
}

TEST_F(FamilyRevisionLayerTest, AnOversizedPutBodyIsRefusedBeforeAnyHandler) {
  const AdminResponse reply = send("PUT", std::string(kLogin), "1", std::string(kFamilyBodyLimit + 1, ' '));
  EXPECT_EQ(reply.status, 413);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_TRUE(script->seen.empty());
}

}  // namespace
}  // namespace korvane::admin_settings_families
