#pragma once
// The network transports the UPnP procedures are handed: an SSDP search, an HTTP GET of a
// device description and an HTTP POST of a SOAP request. The reachability subsystem provides
// them (with their time-outs); the procedures call them on the blocking pool.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::upnp {

struct SoapRequest {
  std::string control_url;
  std::string soap_action;  // the SOAPACTION header value, double quotes included
  std::string body;         // the SOAP envelope
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One answer to a search: its text and the IP address it came from, as text.
struct SsdpAnswer {
  std::string text;
  std::string sender;
};

// What the one looking at an answer wants next: the following answer, or the search ended.
enum class AnswerStep { Next, Stop };
using AnswerVisitor = std::function<AnswerStep(const SsdpAnswer&)>;

class SearchTransport {
 public:
  virtual ~SearchTransport() = default;
  // Sends one SSDP search request to the multicast group and hands each answer to the visitor
  // as it arrives, in arrival order, until the visitor stops the search or the search ends.
  // The answers handed over are those the search would have collected had nobody looked at
  // them before it ended: the time spent in the visitor does not move the search's clock.
  virtual void search_each(std::string_view request, const AnswerVisitor& visit) = 0;

  // Every answer of the search, in arrival order.
  std::vector<SsdpAnswer> search(std::string_view request) {
    std::vector<SsdpAnswer> answers;
    search_each(request, [&](const SsdpAnswer& answer) {
      answers.push_back(answer);
      return AnswerStep::Next;
    });
    return answers;
  }
};

class DescriptionFetcher {
 public:
  virtual ~DescriptionFetcher() = default;
  // The body at the URL, or none on any failure.
  virtual std::optional<std::string> fetch(std::string_view url) = 0;
};

class HttpPostTransport {
 public:
  virtual ~HttpPostTransport() = default;
  // Posts the request to its control URL; none when no answer came.
  virtual std::optional<HttpAnswer> post(const SoapRequest& request) = 0;
};

}  // namespace korvane::upnp
