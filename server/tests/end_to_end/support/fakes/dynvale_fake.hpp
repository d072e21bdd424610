#pragma once
// A fake Dynvale service over real TLS on 127.0.0.1 and [::1], for tests of the Dynvale client:
// device registration (202 with the registration's id, poll token, expiry and interval), its
// poll (pending, then verified with the password sealed to the device's public key), the
// account's host list behind Basic authorization, the address echo "/api/ip" (the IPv4 address
// on 127.0.0.1, the IPv6 address when asked over [::1]), the port check with scripted verdicts
// (it never connects anywhere), the dyndns-style "/nic/update" with scripted answers behind
// Basic authorization, the removal of a host's AAAA record, the domains on offer with their label
// rule, a label's availability under a domain, and the claim of a new host name for an account
// (201 with the name created; a label already held or an unknown domain refused with the
// service's reason). The replies have the shapes the client reads;
// a test scripts the poll answers and can tamper with the sealed password. Its CA goes to the
// one CA file every outgoing HTTPS request of the test process trusts.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "dynvale_sealer.hpp"
#include "local_web_fake.hpp"

namespace korvane::test_helpers {

// The CA file of this test process, named in KORVANE_OUTGOING_CA_FILE at every call: a test
// that ends by unsetting the variable (for a CA of its own) must not leave the next fake's
// servers without it.
inline const std::filesystem::path& dynvale_test_ca_file() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("korvane-dynvale-ca-" + std::to_string(::getpid()) + ".pem");
  ::setenv("KORVANE_OUTGOING_CA_FILE", path.c_str(), 1);
  return path;
}

struct FakeHttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

inline FakeHttpRequest parse_fake_request(const std::string& raw) {
  FakeHttpRequest request;
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  request.body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space = first.find(' ');
  request.method = first.substr(0, space);
  request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  return request;
}

class FakeDynvaleService {
 public:
  // What the next polls answer, in order; the last one repeats.
  enum class Poll { Pending, Verified, VerifiedTampered, Lost, Expired, FailedRegistered };

  explicit FakeDynvaleService(std::string label)
      : label_(std::move(label)),
        web_([this](const std::string& raw) { return answer(parse_fake_request(raw)); }, dynvale_test_ca_file()) {}

  std::string base_url() const { return web_.base_url(); }
  std::string base_url6() const { return web_.base_url6(); }
  std::vector<std::string> raw_requests() const { return web_.requests(); }

  void add_account(std::string email, std::string password, std::vector<std::string> hosts) {
    std::lock_guard lock(mutex_);
    accounts_[email] = Account{std::move(password), std::move(hosts)};
  }
  void script_polls(std::vector<Poll> polls) {
    std::lock_guard lock(mutex_);
    polls_ = std::move(polls);
  }
  // The password a verified registration delivers, and the interval its 202 names.
  void set_delivered_password(std::string password) {
    std::lock_guard lock(mutex_);
    delivered_password_ = std::move(password);
  }
  void set_poll_interval(std::uint64_t seconds) {
    std::lock_guard lock(mutex_);
    poll_interval_ = seconds;
  }
  // The registration requests received: device id, e-mail, locale, public key (decoded).
  struct Registration {
    std::string device_id;
    std::string email;
    std::string locale;
    std::string public_key_text;
    std::string id;
    std::string token;
  };
  std::vector<Registration> registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

  // What "/api/ip" answers on each endpoint.
  void set_public_addresses(std::string ipv4, std::string ipv6) {
    std::lock_guard lock(mutex_);
    public_ipv4_ = std::move(ipv4);
    public_ipv6_ = std::move(ipv6);
  }
  // The bodies of the next 200 answers to "/nic/update", in order; the last one repeats. A
  // request without the account's Basic authorization gets 401.
  void script_updates(std::vector<std::string> bodies) {
    std::lock_guard lock(mutex_);
    updates_ = std::move(bodies);
  }
  // The next port-check verdicts ("open", "closed", "timeout", or "429" for a refusal), in order;
  // the last one repeats.
  void script_port_checks(std::vector<std::string> verdicts) {
    std::lock_guard lock(mutex_);
    port_checks_ = std::move(verdicts);
  }
  // The domains on offer, in order (each answered as a text in the domain list).
  void set_domains(std::vector<std::string> domains) {
    std::lock_guard lock(mutex_);
    domains_ = std::move(domains);
  }
  // The hosts an account holds now.
  std::vector<std::string> account_hosts(const std::string& email) const {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(email);
    return found == accounts_.end() ? std::vector<std::string>{} : found->second.hosts;
  }
  // Every request received, in order.
  std::vector<FakeHttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  struct Account {
    std::string password;
    std::vector<std::string> hosts;
  };

  static std::string json_reply(int status, const boost::json::value& value) {
    return web_reply(status, boost::json::serialize(value), "Content-Type: application/json\r\n");
  }

  static std::string decode_standard_base64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t size = static_cast<std::size_t>(n);
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
  }

  static std::string decode_base64url(std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4 != 0) text.push_back('=');
    return decode_standard_base64(text);
  }

  template <class T>
  static T next_of(std::vector<T>& script, T otherwise) {
    if (script.empty()) return otherwise;
    T next = script.front();
    if (script.size() > 1) script.erase(script.begin());
    return next;
  }

  // The account the Basic authorization names with its right password, if any.
  Account* authorized(const FakeHttpRequest& request) {
    const std::string authorization = request.header("authorization").value_or("");
    if (!authorization.starts_with("Basic ")) return nullptr;
    const std::string pair = decode_standard_base64(authorization.substr(6));
    const auto colon = pair.find(':');
    const auto account = colon == std::string::npos ? accounts_.end() : accounts_.find(pair.substr(0, colon));
    if (account == accounts_.end() || account->second.password != pair.substr(colon + 1)) return nullptr;
    return &account->second;
  }

  std::string echo(const FakeHttpRequest& request) const {
    const bool over_ipv6 = request.header("host").value_or("").starts_with("[::1]");
    return json_reply(200, boost::json::object{{"ip", over_ipv6 ? public_ipv6_ : public_ipv4_}});
  }

  std::string port_check(const FakeHttpRequest& request) {
    boost::system::error_code ec;
    const auto body = boost::json::parse(request.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("port")) {
      return json_reply(400, boost::json::object{{"error", "bad_json"}});
    }
    const std::string verdict = next_of<std::string>(port_checks_, "open");
    if (verdict == "429") return web_reply(429, "", "Retry-After: 600\r\n");
    const bool over_ipv6 = request.header("host").value_or("").starts_with("[::1]");
    return json_reply(200, boost::json::object{{"ip", over_ipv6 ? public_ipv6_ : public_ipv4_},
                                               {"port", body.as_object().at("port")},
                                               {"result", verdict}});
  }

  std::string update(const FakeHttpRequest& request) {
    if (authorized(request) == nullptr) return web_reply(401, "badauth");
    return web_reply(200, next_of<std::string>(updates_, "good"), "Content-Type: text/plain\r\n");
  }

  std::string answer(const FakeHttpRequest& request) {
    std::lock_guard lock(mutex_);
    received_.push_back(request);
    if (request.method == "GET" && request.target == "/api/ip") return echo(request);
    if (request.method == "POST" && request.target == "/api/port-check") return port_check(request);
    if (request.method == "GET" && request.target.starts_with("/nic/update?")) return update(request);
    if (request.method == "DELETE" && request.target.starts_with("/api/v1/hosts/") && request.target.ends_with("/ipv6")) {
      if (authorized(request) == nullptr) return json_reply(401, boost::json::object{{"error", "unauthorized"}});
      return json_reply(200, boost::json::object{{"removed", true}});
    }
    if (request.method == "POST" && request.target == "/api/v1/registrations") return register_device(request);
    if (request.method == "GET" && request.target.starts_with("/api/v1/registrations/")) return poll(request);
    if (request.method == "GET" && request.target == "/api/v1/hosts") return hosts(request);
    if (request.method == "POST" && request.target == "/api/v1/hosts") return claim(request);
    if (request.method == "GET" && request.target == "/api/v1/domains") return domain_list();
    if (request.method == "GET" && request.target.starts_with("/api/v1/hostnames/availability?")) {
      return availability(request);
    }
    return json_reply(404, boost::json::object{{"error", "not_found"}});
  }

  std::string register_device(const FakeHttpRequest& request) {
    boost::system::error_code ec;
    const auto body = boost::json::parse(request.body, ec);
    if (ec || !body.is_object()) return json_reply(400, boost::json::object{{"error", "bad_json"}});
    const auto& object = body.as_object();
    Registration registration;
    registration.device_id = request.header("x-device-id").value_or("");
    registration.email = object.contains("email") ? std::string(object.at("email").as_string()) : "";
    registration.locale = object.contains("locale") ? std::string(object.at("locale").as_string()) : "";
    registration.public_key_text = object.contains("public_key") ? std::string(object.at("public_key").as_string()) : "";
    registration.id = "reg-" + std::to_string(registrations_.size() + 1);
    registration.token = "poll-token-" + std::to_string(registrations_.size() + 1);
    registrations_.push_back(registration);
    poll_index_ = 0;
    return json_reply(202, boost::json::object{{"registration_id", registration.id},
                                               {"poll_token", registration.token},
                                               {"expires_at", "2099-01-01T00:00:00Z"},
                                               {"poll_interval", poll_interval_}});
  }

  std::string poll(const FakeHttpRequest& request) {
    const std::string id = request.target.substr(std::string("/api/v1/registrations/").size());
    const Registration* found = nullptr;
    for (const auto& r : registrations_) {
      if (r.id == id) found = &r;
    }
    if (found == nullptr || request.header("authorization") != "Bearer " + found->token) {
      return json_reply(401, boost::json::object{{"error", "unknown_registration"}});
    }
    const Poll step = polls_.empty() ? Poll::Pending : polls_[std::min(poll_index_, polls_.size() - 1)];
    ++poll_index_;
    switch (step) {
      case Poll::Pending: return json_reply(200, boost::json::object{{"status", "pending"}});
      case Poll::Lost: return json_reply(401, boost::json::object{{"error", "unknown_registration"}});
      case Poll::Expired: return json_reply(200, boost::json::object{{"status", "expired"}});
      case Poll::FailedRegistered:
        return json_reply(200, boost::json::object{{"status", "failed"}, {"reason", "registered"}});
      case Poll::Verified:
      case Poll::VerifiedTampered: {
        auto envelope =
            seal_for_device(decode_base64url(found->public_key_text), delivered_password_, found->id, label_);
        if (step == Poll::VerifiedTampered) {
          std::string raw = decode_base64url(envelope.ciphertext);
          raw.back() = static_cast<char>(raw.back() ^ 0x01);  // one bit of the tag
          envelope.ciphertext = base64url(raw);
        }
        accounts_[found->email] = Account{delivered_password_, {}};
        return json_reply(200, boost::json::object{
                                   {"status", "verified"},
                                   {"email", found->email},
                                   {"sealed_password", boost::json::object{{"alg", envelope.alg},
                                                                           {"ephemeral_public_key", envelope.ephemeral_public_key},
                                                                           {"nonce", envelope.nonce},
                                                                           {"ciphertext", envelope.ciphertext}}}});
      }
    }
    return json_reply(500, boost::json::object{});
  }

  std::string hosts(const FakeHttpRequest& request) {
    const Account* account = authorized(request);
    if (account == nullptr) return json_reply(401, boost::json::object{{"error", "unauthorized"}});
    boost::json::array list;
    for (const auto& host : account->hosts) {
      list.push_back(boost::json::object{{"fqdn", host}, {"hostname", host.substr(0, host.find('.'))},
                                         {"ipv4", nullptr}, {"ipv6", nullptr}, {"status", "active"},
                                         {"updated_at", nullptr}});
    }
    return json_reply(200, boost::json::object{{"hosts", std::move(list)}, {"limit", 5}});
  }

  std::string domain_list() const {
    boost::json::array list;
    for (const auto& domain : domains_) list.push_back(boost::json::string(domain));
    return json_reply(200, boost::json::object{
                               {"domains", std::move(list)},
                               {"hostname_rule", boost::json::object{{"min", 3},
                                                                     {"max", 63},
                                                                     {"pattern", "^[a-z0-9-]+$"},
                                                                     {"no_double_hyphen", true}}}});
  }

  bool offered(const std::string& domain) const {
    return std::find(domains_.begin(), domains_.end(), domain) != domains_.end();
  }
  bool held(const std::string& fqdn) const {
    for (const auto& [email, account] : accounts_) {
      if (std::find(account.hosts.begin(), account.hosts.end(), fqdn) != account.hosts.end()) return true;
    }
    return false;
  }

  // The query's value of `key`, %XX decoded.
  static std::string query_value(const std::string& target, const std::string& key) {
    const auto start = target.find(key + "=");
    if (start == std::string::npos) return {};
    std::string raw = target.substr(start + key.size() + 1);
    raw = raw.substr(0, raw.find('&'));
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size()) {
        out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(raw[i]);
      }
    }
    return out;
  }

  std::string availability(const FakeHttpRequest& request) const {
    const std::string name = query_value(request.target, "name");
    const std::string domain = query_value(request.target, "domain");
    if (!offered(domain)) return json_reply(422, boost::json::object{{"error", "unknown_domain"}});
    if (held(name + "." + domain)) {
      return json_reply(200, boost::json::object{{"available", false}, {"reason", "taken"}});
    }
    return json_reply(200, boost::json::object{{"available", true}});
  }

  std::string claim(const FakeHttpRequest& request) {
    Account* account = authorized(request);
    if (account == nullptr) return json_reply(401, boost::json::object{{"error", "unauthorized"}});
    boost::system::error_code ec;
    const auto body = boost::json::parse(request.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("hostname") || !body.as_object().contains("domain")) {
      return json_reply(400, boost::json::object{{"error", "bad_json"}});
    }
    const std::string domain(body.as_object().at("domain").as_string());
    const std::string fqdn = std::string(body.as_object().at("hostname").as_string()) + "." + domain;
    if (!offered(domain)) return json_reply(422, boost::json::object{{"error", "unknown_domain"}});
    if (held(fqdn)) return json_reply(422, boost::json::object{{"error", "label_taken"}});
    account->hosts.push_back(fqdn);
    return json_reply(201, boost::json::object{{"fqdn", fqdn}});
  }

  std::string label_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::vector<Registration> registrations_;
  std::vector<Poll> polls_;
  std::size_t poll_index_ = 0;
  std::string delivered_password_ = "chosen-Pa55word";
  std::uint64_t poll_interval_ = 30;
  std::string public_ipv4_ = "1.2.3.4";
  std::string public_ipv6_ = "2001:200::10";
  std::vector<std::string> updates_;
  std::vector<std::string> port_checks_;
  std::vector<std::string> domains_ = {"a.example", "b.example"};
  std::vector<FakeHttpRequest> received_;
  LocalWebFake web_;  // last: its thread stops before the state above goes
};

}  // namespace korvane::test_helpers
