#pragma once
// The network transports the UPnP procedures are handed: an SSDP search, an HTTP GET of a
// device description and an HTTP POST of a SOAP request. The reachability subsystem provides
// them (with their time-outs); the procedures call them on the blocking pool.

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

class SearchTransport {
 public:
  virtual ~SearchTransport() = default;
  // Sends one SSDP search request to the multicast group; the answers received, in order.
  virtual std::vector<SsdpAnswer> search(std::string_view request) = 0;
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
