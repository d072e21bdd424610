#pragma once
// The account tests' link over a fresh database, with a stored account (sealed password "pw")
// and hosts, and the IPv6 document written directly.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../account/account_test_support.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"

namespace korvane::dynvale_update::testing {

using dynvale_account::testing::reply;

// Answers by the request's URL: the first route whose text the URL contains, its replies in turn
// (the last one repeats); no route is a transport failure. `before` runs before each answer.
class RoutedTransport final : public dynvale_client::DynvaleTransport {
 public:
  std::optional<dynvale_client::ServiceReply> send(const dynvale_client::ServiceRequest& request) override {
    sent.push_back(request);
    if (before) before(request);
    for (auto& [part, replies] : routes) {
      if (request.url.find(part) == std::string::npos || replies.empty()) continue;
      auto answer = replies.front();
      if (replies.size() > 1) replies.erase(replies.begin());
      return answer;
    }
    return std::nullopt;
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& request : sent) out.push_back(request.url);
    return out;
  }
  std::vector<std::pair<std::string, std::vector<std::optional<dynvale_client::ServiceReply>>>> routes;
  std::vector<dynvale_client::ServiceRequest> sent;
  std::function<void(const dynvale_client::ServiceRequest&)> before;
};

class UpdateFixture : public dynvale_account::testing::LinkFixture {
 protected:
  static constexpr std::int64_t kNow = 1'800'000'000;

  // Basic a@example.com:pw
  static constexpr std::string_view kAuthorization = "Basic YUBleGFtcGxlLmNvbTpwdw==";

  void seed(const std::vector<std::string>& hosts, std::string email = "a@example.com") {
    if (!link) make_link();
    dynvale_account::StoredLink state;
    state.account = dynvale_store::StoredAccount{std::move(email), *dynvale_account::seal_secret_text(*link, "pw")};
    for (const auto& host : hosts) state.hosts.push_back({host, std::nullopt, std::nullopt});
    if (!hosts.empty()) state.primary = hosts.front();
    ASSERT_TRUE(dynvale_account::store_link_state(*link, state));
  }
  void seed_ipv6(const dynvale_store::StoredIpv6& ipv6) { ASSERT_TRUE(dynvale_account::store_ipv6_state(*link, ipv6)); }
  dynvale_store::StoredIpv6 ipv6() { return dynvale_account::load_ipv6_state(*link).value(); }
  std::optional<std::string> header(std::size_t request, std::string_view name) const {
    for (const auto& [key, value] : scripted->sent.at(request).headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

}  // namespace korvane::dynvale_update::testing
