// The Dynvale routes' request documents in both forms with their refusals (every key required,
// null refused, unknown keys refused naming the document's keys), the account's password read
// as a secret, and the reply documents' keys and order.

#include "admin/operations/request_documents/dynvale_documents.hpp"

#include <gtest/gtest.h>

#include "base/json/record_reader.hpp"
#include "document_cases.hpp"

namespace korvane::admin {
namespace {

using testing::expect_reads;
using testing::expect_refusals;

TEST(DynvaleDocuments, Reads) {
  expect_reads<RegistrationDocument>(read_registration_document,
                                     {{R"({"locale":"ja","email":"a@example.com"})", {"a@example.com", "ja"}},
                                      {R"({"email":"","locale":"JA"})", {"", "JA"}},
                                      {R"(["a@example.com","ja-JP"])", {"a@example.com", "ja-JP"}}});
  expect_reads<NewHostDocument>(read_new_host_document,
                                {{R"({"hostname":"","domain":""})", {"", ""}}, {R"(["Home","a.example"])", {"Home", "a.example"}}});
  expect_reads<HostDocument>(read_host_document, {{R"({"fqdns":[]})", {{}}},
                                                  {R"({"fqdns":["a.example","B.example."]})", {{"a.example", "B.example."}}},
                                                  {R"([["a.example"]])", {{"a.example"}}},
                                                  {"{\"fqdns\":[]}\r\n\t ", {{}}}});
  expect_reads<RegisterIpv6Document>(read_register_ipv6_document,
                                     {{R"({"registerIpv6":true})", {true}}, {R"([false])", {false}}});
  const auto account = read_account_document(R"({"email":"a@example.com","password":"p\"w"})");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->email, "a@example.com");
  EXPECT_EQ(account->password.expose().view(), "p\"w");
}

TEST(DynvaleDocuments, Refusals) {
  expect_refusals(read_account_document,
                  {
                      {R"({"email":"a@example.com"})", "missing field `password` at line 1 column 25"},
                      {R"({"password":"x"})", "missing field `email` at line 1 column 16"},
                      {R"({"email":"a","password":"b","x":1})",
                       "x: unknown field `x`, expected `email` or `password` at line 1 column 31"},
                      {R"({"email":"a","email":"b","password":"c"})", "duplicate field `email` at line 1 column 20"},
                      {R"(["a"])", "invalid length 1, expected struct AccountDocument with 2 elements at line 1 column 5"},
                      {R"({"email":null,"password":"x"})",
                       "email: invalid type: null, expected a string at line 1 column 13"},
                      {R"({"email":"a","password":"b"}x)", "trailing characters at line 1 column 29"},
                  });
  expect_refusals(read_registration_document, {{R"({"email":"a","locale":null})",
                                                "locale: invalid type: null, expected a string at line 1 column 26"}});
  expect_refusals(read_new_host_document, {{"{}", "missing field `hostname` at line 1 column 2"}});
  expect_refusals(read_host_document,
                  {
                      {R"({"fqdns":"a.example"})",
                       "fqdns: invalid type: string \"a.example\", expected a sequence at line 1 column 20"},
                      {R"({"fqdns":["a.example",7]})", "fqdns[1]: invalid type: integer `7`, expected a string at line 1 column 23"},
                      {"[]", "invalid length 0, expected struct HostDocument with 1 element at line 1 column 2"},
                  });
  expect_refusals(read_register_ipv6_document,
                  {
                      {R"({"registerIpv6":"true"})",
                       "registerIpv6: invalid type: string \"true\", expected a boolean at line 1 column 22"},
                      {R"({"registerIpv6":1})", "registerIpv6: invalid type: integer `1`, expected a boolean at line 1 column 17"},
                  });
}

TEST(DynvaleDocuments, RepliesKeepTheConsolesKeysAndOrder) {
  EXPECT_EQ(json::write_json(HostListReply{{{"a.example", "a", std::nullopt, "2001:db8::1", "active", std::nullopt}}, 5})
                .value(),
            R"({"hosts":[{"fqdn":"a.example","hostname":"a","ipv4":null,"ipv6":"2001:db8::1","status":"active",)"
            R"("updatedAt":null}],"limit":5})");
  EXPECT_EQ(json::write_json(DomainsReply{{"a.example"}, {3, 63, "^x$", false}}).value(),
            R"({"domains":["a.example"],"rule":{"min":3,"max":63,"pattern":"^x$","noDoubleHyphen":false}})");
  EXPECT_EQ(json::write_json(AvailabilityReply{true, std::nullopt}).value(), R"({"available":true,"reason":null})");
  EXPECT_EQ(json::write_json(AvailabilityReply{false, "taken"}).value(), R"({"available":false,"reason":"taken"})");
}

}  // namespace
}  // namespace korvane::admin
