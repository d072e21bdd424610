// The real transports against loopback fakes: the SSDP search to a unicast responder (the
// group address and port are the transport's arguments) with each answer's sender, and the
// description GET and SOAP POST over HTTP, refused for URLs off the local network.


#include <gtest/gtest.h>

#include <thread>

#include "fakes/local_udp_responder.hpp"
#include "fakes/local_web_fake.hpp"
#include "network/upnp/gateway_transports.hpp"

namespace korvane::upnp {
namespace {

TEST(UdpSsdpSearch, CollectsTextAnswersWithTheirSender) {
  std::vector<std::string> answers{"HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:1/d.xml\r\n\r\n", "\xff\xfe not text"};
  for (int i = 0; i < 20; ++i) answers.push_back("HTTP/1.1 200 OK\r\nX: " + std::to_string(i) + "\r\n\r\n");
  test_helpers::LocalUdpResponder responder([&](const std::string&) { return answers; });
  // A long window: the search ends at the sixteenth answer, well before it, even on a busy machine.
  const auto window = std::chrono::milliseconds(3000);
  UdpSsdpSearch search("127.0.0.1", responder.port(), window);
  const auto start = std::chrono::steady_clock::now();
  const auto found = search.search(format_search_request(kSearchTargets[0]));
  ASSERT_EQ(found.size(), kMaxSsdpAnswers);  // the undecodable one dropped, the rest cut at 16
  EXPECT_EQ(found[0].sender, "127.0.0.1");
  EXPECT_EQ(ssdp_location(found[0].text), "http://127.0.0.1:1/d.xml");
  EXPECT_LT(std::chrono::steady_clock::now() - start, window);
  EXPECT_EQ(responder.requests().at(0), format_search_request(kSearchTargets[0]));

  test_helpers::LocalUdpResponder silent([](const std::string&) { return std::vector<std::string>{}; });
  UdpSsdpSearch waiting("127.0.0.1", silent.port(), std::chrono::milliseconds(200));
  EXPECT_TRUE(waiting.search("M-SEARCH * HTTP/1.1\r\n\r\n").empty());
}

// Answers are handed over as they come: the visitor can end the search at the first, and time
// it spends on one does not cost the answers that came within the window meanwhile.
TEST(UdpSsdpSearch, HandsEachAnswerOverAsItComes) {
  std::vector<std::string> answers;
  for (int i = 0; i < 20; ++i) answers.push_back("HTTP/1.1 200 OK\r\nX: " + std::to_string(i) + "\r\n\r\n");
  test_helpers::LocalUdpResponder responder([&](const std::string&) { return answers; });
  const auto window = std::chrono::milliseconds(500);

  UdpSsdpSearch stopping("127.0.0.1", responder.port(), window);
  std::vector<std::string> seen;
  stopping.search_each("M-SEARCH * HTTP/1.1\r\n\r\n", [&](const SsdpAnswer& answer) {
    seen.push_back(answer.text);
    return AnswerStep::Stop;
  });
  EXPECT_EQ(seen, std::vector<std::string>{answers[0]});

  UdpSsdpSearch slow("127.0.0.1", responder.port(), window);
  seen.clear();
  slow.search_each("M-SEARCH * HTTP/1.1\r\n\r\n", [&](const SsdpAnswer& answer) {
    if (seen.empty()) std::this_thread::sleep_for(window + std::chrono::milliseconds(200));
    seen.push_back(answer.text);
    return AnswerStep::Next;
  });
  ASSERT_EQ(seen.size(), kMaxSsdpAnswers);
  EXPECT_EQ(seen.back(), answers[kMaxSsdpAnswers - 1]);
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
