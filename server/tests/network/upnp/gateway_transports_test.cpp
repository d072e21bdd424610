// The real transports against loopback fakes: the SSDP search to a unicast responder (the
// group address and port are the transport's arguments) with each answer's sender, and the
// description GET and SOAP POST over HTTP, refused for URLs off the local network.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "local_web_fake.hpp"
#include "network/upnp/gateway_transports.hpp"

namespace korvane::upnp {
namespace {

// Answers every datagram on 127.0.0.1 with the given texts, one datagram each.
class UdpResponder {
 public:
  explicit UdpResponder(std::vector<std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const auto n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n <= 0) continue;
        requests_.emplace_back(buffer, static_cast<std::size_t>(n));
        for (const auto& answer : answers_) {
          ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
        }
      }
    });
  }
  ~UdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests_;

 private:
  std::vector<std::string> answers_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(UdpSsdpSearch, CollectsTextAnswersWithTheirSender) {
  std::vector<std::string> answers{"HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:1/d.xml\r\n\r\n", "\xff\xfe not text"};
  for (int i = 0; i < 20; ++i) answers.push_back("HTTP/1.1 200 OK\r\nX: " + std::to_string(i) + "\r\n\r\n");
  UdpResponder responder(answers);
  UdpSsdpSearch search("127.0.0.1", responder.port(), std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const auto found = search.search(format_search_request(kSearchTargets[0]));
  ASSERT_EQ(found.size(), kMaxSsdpAnswers);  // the undecodable one dropped, the rest cut at 16
  EXPECT_EQ(found[0].sender, "127.0.0.1");
  EXPECT_EQ(ssdp_location(found[0].text), "http://127.0.0.1:1/d.xml");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(responder.requests_.at(0), format_search_request(kSearchTargets[0]));

  UdpResponder silent({});
  UdpSsdpSearch waiting("127.0.0.1", silent.port(), std::chrono::milliseconds(200));
  EXPECT_TRUE(waiting.search("M-SEARCH * HTTP/1.1\r\n\r\n").empty());
}

TEST(HttpGatewayTransport, PostsSoapAndRefusesUrlsOffTheNetwork) {
  test_helpers::LocalWebFake gateway([](const std::string& request) {
    if (request.starts_with("GET /d.xml ")) return test_helpers::web_reply(404, "<root/>");
    return test_helpers::web_reply(500, "<errorCode>718</errorCode>");
  });
  HttpGatewayTransport http;
  EXPECT_EQ(http.fetch(gateway.base_url() + "/d.xml"), "<root/>");  // whatever the status
  const auto answer = http.post(SoapRequest{gateway.base_url() + "/ctl", "\"urn:x#AddPortMapping\"", "<s/>"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "<errorCode>718</errorCode>");
  const auto seen = gateway.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].starts_with("POST /ctl HTTP/1.1\r\n"));
  EXPECT_NE(seen[1].find("Content-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos);
  EXPECT_NE(seen[1].find("SOAPAction: \"urn:x#AddPortMapping\"\r\n"), std::string::npos);

  EXPECT_EQ(http.fetch("http://localhost:" + std::to_string(gateway.port()) + "/d.xml"), std::nullopt);
  EXPECT_EQ(http.post(SoapRequest{"https://127.0.0.1:" + std::to_string(gateway.port()) + "/ctl", "a", "b"}),
            std::nullopt);
  EXPECT_EQ(gateway.requests().size(), 2u);
}

}  // namespace
}  // namespace korvane::upnp
