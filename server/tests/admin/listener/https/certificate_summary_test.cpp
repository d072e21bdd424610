// The certificate status record read from an object (keys met in byte order, other keys
// skipped) and from an array, and one host's state picked from the service's domain entries.

#include "admin/listener/https/certificate_summary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/json/value_tree.hpp"

namespace korvane::admin_https {
namespace {

boost::json::value parsed(std::string_view text) {
  auto value = json::parse_to_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : boost::json::value();
}

TEST(CertificateSummary, ReadsTheObjectForm) {
  struct Case {
    std::string text;
    std::optional<Summary> read;
    std::string message;  // when refused
  };
  const std::vector<Case> cases = {
      {R"({"status":"issued"})", Summary{"issued", std::nullopt}, ""},
      {R"({"status":"issued","fingerprint":null})", Summary{"issued", std::nullopt}, ""},
      {R"({"status":"issued","fingerprint":"AB12cd"})", Summary{"issued", "AB12cd"}, ""},
      {R"({"status":"failed","note":[1,2,{"x":null}]})", Summary{"failed", std::nullopt}, ""},
      {R"({"status":"revoked"})", Summary{"revoked", std::nullopt}, ""},
      {R"({"fingerprint":"ab"})", std::nullopt, "missing field `status`"},
      {R"({})", std::nullopt, "missing field `status`"},
      {R"({"Status":"issued"})", std::nullopt, "missing field `status`"},
      {R"({"status":null})", std::nullopt, "invalid type: null, expected a string"},
      {R"({"status":7})", std::nullopt, "invalid type: integer `7`, expected a string"},
      {R"({"fingerprint":true,"status":"issued"})", std::nullopt,
       "invalid type: boolean `true`, expected a string"},
      {R"({"fingerprint":1,"status":2})", std::nullopt, "invalid type: integer `1`, expected a string"},
      // Written with `status` first, but `fingerprint` sorts first and is reported.
      {R"({"status":2,"fingerprint":1})", std::nullopt, "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto summary = read_summary_object(parsed(c.text).as_object());
    if (c.read) {
      ASSERT_TRUE(summary.has_value()) << summary.error().message;
      EXPECT_EQ(*summary, *c.read);
    } else {
      ASSERT_FALSE(summary.has_value());
      EXPECT_EQ(summary.error().message, c.message);
    }
  }
}

TEST(CertificateSummary, PicksTheHostsEntryAndMapsItsStatus) {
  using State = std::expected<HostCertificateState, ServiceFailure>;
  const auto failure = [](ServiceFailureKind kind) { return State(std::unexpected(ServiceFailure{kind})); };
  struct Case {
    std::string entries;
    State state;
  };
  const std::vector<Case> cases = {
      {R"([])", failure(ServiceFailureKind::Rejected)},
      {R"([{"fqdn":"b.example","certificate":null}])", failure(ServiceFailureKind::Rejected)},
      {R"([{"fqdn":"a.example"}])", failure(ServiceFailureKind::Unavailable)},
      {R"([{"fqdn":"a.example","certificate":null}])", HostCertificateState{}},
      {R"([{"fqdn":"A.EXAMPLE","certificate":{"status":"issued","fingerprint":"AB12"}}])",
       HostCertificateState{RemoteStatus::issued, "ab12"}},
      {R"([{"fqdn":"a.example","certificate":["pending",null]}])", HostCertificateState{RemoteStatus::pending}},
      {R"([{"fqdn":"a.example","certificate":["failed","Ff"]}])", HostCertificateState{RemoteStatus::failed, "ff"}},
      {R"([7,{"fqdn":1},{"fqdn":"a.example","certificate":null},{"fqdn":"a.example","certificate":7}])",
       HostCertificateState{}},
      {R"([{"fqdn":"a.example","certificate":{"status":"revoked"}}])", failure(ServiceFailureKind::Unreachable)},
      {R"([{"fqdn":"a.example","certificate":{"status":"not_requested"}}])",
       failure(ServiceFailureKind::Unreachable)},
      {R"([{"fqdn":"a.example","certificate":{"fingerprint":"ab"}}])", failure(ServiceFailureKind::Unreachable)},
      {R"([{"fqdn":"a.example","certificate":["issued"]}])", failure(ServiceFailureKind::Unreachable)},
      {R"([{"fqdn":"a.example","certificate":"issued"}])", failure(ServiceFailureKind::Unreachable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    EXPECT_EQ(read_domain_entry(parsed(c.entries).as_array(), "a.example"), c.state);
  }
}

TEST(CertificateSummary, OtherValuesThanObjectOrArrayExpectTheRecord) {
  auto summary = json::read_from_value<Summary>(parsed(R"("issued")"));
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().message, R"(invalid type: string "issued", expected struct Summary)");
}

}  // namespace
}  // namespace korvane::admin_https
