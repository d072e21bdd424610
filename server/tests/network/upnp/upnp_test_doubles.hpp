#pragma once
// Transport doubles for the UPnP tests: a search that answers per target, one answer at a
// time, a fetcher over a map of documents and a POST transport that records requests and plays
// scripted answers.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "network/upnp/transports.hpp"

namespace korvane::upnp::testing {

class FakeSearch : public SearchTransport {
 public:
  // Hands the answers of the matching target over one at a time, as if each came after the
  // one before, and notes how far each search got.
  void search_each(std::string_view request, const AnswerVisitor& visit) override {
    requests.emplace_back(request);
    auto& seen = searches.emplace_back();
    for (const auto& [target, response] : responses) {
      if (request.find("ST: " + target + "\r\n") == std::string_view::npos) continue;
      for (const auto& text : response) {
        ++seen.handed;
        if (visit(SsdpAnswer{text, sender}) == AnswerStep::Stop) {
          seen.stopped = true;
          return;
        }
      }
      break;
    }
  }
  struct Seen {
    std::size_t handed = 0;  // answers handed to the visitor
    bool stopped = false;    // the visitor ended the search
  };
  std::map<std::string, std::vector<std::string>> responses;
  std::string sender = "127.0.0.1";  // where every answer comes from
  std::vector<std::string> requests;
  std::vector<Seen> searches;  // one per request
};

class FakeFetcher : public DescriptionFetcher {
 public:
  std::optional<std::string> fetch(std::string_view url) override {
    const auto found = documents.find(std::string(url));
    if (found == documents.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::string, std::string> documents;
};

class FakePost : public HttpPostTransport {
 public:
  std::optional<HttpAnswer> post(const SoapRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::optional<HttpAnswer>> answers;
  std::vector<SoapRequest> requests;
};

inline std::string ssdp_response(const std::string& location) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLocation: " + location +
         "\r\nST: x\r\n\r\n";
}

inline std::string device_description(const std::string& service_type,
                                      const std::string& control_url) {
  return "<?xml version=\"1.0\"?><root><device><serviceList>"
         "<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
         "<controlURL>/l3f</controlURL></service>"
         "<service>\n  <serviceType>" + service_type + "</serviceType>\n  <controlURL>" +
         control_url + "</controlURL>\n</service></serviceList></device></root>";
}

inline std::string fault_body(const std::string& code) {
  return "<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorCode>" + code +
         "</errorCode></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

}  // namespace korvane::upnp::testing
