#pragma once
// The certificate service over a fresh main database and a Dynvale link with an account: a fake
// Dynvale service answering by method and path (a queue of replies per route, the last one
// repeated), certificates made by the test's own CA, the service's diagnostic lines and the
// operation log's lines captured.

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "../../../../network/dynvale_link/account/account_test_support.hpp"
#include "admin/listener/https/service/admin_https_service.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "data_roots/test_certificates.hpp"

namespace korvane::admin_https::testing {

namespace dc = dynvale_client;
using dynvale_account::testing::reply;

class RoutedTransport final : public dc::DynvaleTransport {
 public:
  using Reply = std::optional<dc::ServiceReply>;
  std::optional<dc::ServiceReply> send(const dc::ServiceRequest& request) override {
    const std::string key = route_of(request);
    sent.push_back(key);
    if (during_send) during_send();
    auto found = routes.find(key);
    if (found == routes.end() || found->second.empty()) return std::nullopt;
    Reply answer = found->second.front();
    if (found->second.size() > 1) found->second.erase(found->second.begin());
    return answer;
  }
  static std::string route_of(const dc::ServiceRequest& request) {
    const char* method = request.method == dc::RequestMethod::POST ? "POST " : "GET ";
    const auto path = request.url.find("/api/v1");
    return method + request.url.substr(path == std::string::npos ? 0 : path);
  }
  std::map<std::string, std::vector<Reply>> routes;
  std::vector<std::string> sent;
  std::function<void()> during_send;
};

inline std::string hosts_route() { return "GET /api/v1/hosts"; }
inline std::string certificate_route(const char* method, const std::string& host) {
  return std::string(method) + " /api/v1/hosts/" + host + "/certificate";
}

class AdminHttpsFixture : public dynvale_account::testing::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    make_link(transport);
    link_handle = std::shared_ptr<const dynvale_account::DynvaleLink>(std::shared_ptr<void>{}, &*link);
    auto [sender, receiver] = rt::mpsc::bounded<operation_log::OperationLogLine>(64);
    log_lines.emplace(std::move(receiver));
    log = std::make_shared<operation_log::OperationLogState>(1, 4, sender, nullptr, std::nullopt);
    AdminHttpsParts parts;
    parts.link = link_handle;
    parts.serving = serving;
    parts.external_access = [this] { return external; };
    parts.client_store = client_store;
    parts.record_event = [log = log](const operation_log::AdminCertificate& event) {
      return operation_log::record_operation_event(*log, event) == operation_log::kRecorded;
    };
    parts.diagnostics = &lines;
    service.emplace(std::move(parts));
  }

  // The link with an account and these hosts, the first one primary.
  void link_hosts(const std::vector<std::string>& hosts, std::string email = "me@example.org") {
    auto state = load_link_state(*link).value();
    if (!state.account || state.account->email != email) {
      dynvale_account::set_link_account(state, email, dynvale_account::seal_secret_text(*link, "pw").value());
    }
    state.hosts.clear();
    for (const auto& host : hosts) state.hosts.push_back({host, std::nullopt, std::nullopt});
    state.primary = hosts.empty() ? std::nullopt : std::make_optional(hosts.front());
    ASSERT_TRUE(dynvale_account::store_link_state(*link, state));
  }
  void unlink() {
    auto state = load_link_state(*link).value();
    state.account.reset();
    state.hosts.clear();
    state.primary.reset();
    ASSERT_TRUE(dynvale_account::store_link_state(*link, state));
  }
  Stored document() { return service->load().value(); }
  void write(const Stored& stored) { ASSERT_TRUE(store_admin_https_state(link->database(), stored)); }
  void enable_document() {
    Stored stored = document();
    stored.enabled = true;
    write(stored);
  }
  std::optional<StoredHost> entry(std::string_view host) {
    for (const auto& e : document().hosts) {
      if (e.host == host) return e;
    }
    return std::nullopt;
  }

  // A fetch reply issuing `pair`.
  static std::optional<dc::ServiceReply> issued(const test_helpers::TestKeyPair& pair) {
    boost::json::object body{
        {"status", "issued"}, {"certificate", pair.chain_pem}, {"private_key", pair.key_pem}, {"error", nullptr}};
    return reply(200, boost::json::serialize(body));
  }
  // A host list reply: each host with its certificate status and fingerprint (none: null).
  static std::optional<dc::ServiceReply> listed(
      const std::vector<std::pair<std::string, std::optional<std::pair<std::string, std::string>>>>& hosts) {
    boost::json::array entries;
    for (const auto& [host, certificate] : hosts) {
      boost::json::object entry{{"fqdn", host}};
      if (certificate) {
        entry["certificate"] =
            boost::json::object{{"status", certificate->first}, {"fingerprint", certificate->second}};
      } else {
        entry["certificate"] = nullptr;
      }
      entries.push_back(std::move(entry));
    }
    return reply(200, boost::json::serialize(boost::json::object{{"hosts", std::move(entries)}}));
  }
  // The fingerprint of a pair's leaf.
  static std::string fingerprint(const test_helpers::TestKeyPair& pair, const std::string& host, std::int64_t now) {
    return build_certified_key(pair.chain_pem, pair.key_pem, host, now).value().fingerprint;
  }
  std::vector<std::string> logged_events() {
    std::vector<std::string> out;
    while (auto line = log_lines->try_recv()) out.push_back(*line->line);
    return out;
  }

  const std::int64_t now = std::time(nullptr);
  std::shared_ptr<RoutedTransport> transport = std::make_shared<RoutedTransport>();
  std::shared_ptr<const dynvale_account::DynvaleLink> link_handle;
  std::shared_ptr<AdminHttpsState> serving = std::make_shared<AdminHttpsState>();
  std::shared_ptr<HttpsCertificateStore> client_store = std::make_shared<HttpsCertificateStore>();
  std::shared_ptr<operation_log::OperationLogState> log;
  std::optional<rt::mpsc::Receiver<operation_log::OperationLogLine>> log_lines;
  std::ostringstream lines;
  bool external = true;
  test_helpers::TestCertificateAuthority ca;
  std::optional<AdminHttps> service;
};

}  // namespace korvane::admin_https::testing
