// The /proc and /sys parsers and the reader over fake files: strict lines, the degraded line,
// the per-interface link reads and the default-route metric.

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "network/local_ipv6/host_ipv6_reader.hpp"

namespace korvane::local_ipv6 {
namespace {

constexpr const char* kAddress = "20010db8000000000000000000000001";
const std::string kRouteDefault =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
    "00000064 00000001 00000000 00000003 eth0\n";

struct BadLine {
  const char* text;
  const char* reason;
};

TEST(IfInet6Parser, RefusesEachMalformedField) {
  const BadLine cases[] = {
      {"20010db8000000000000000000000001 02 40 00 80", "field-count"},
      {"20010db8000000000000000000000001 02 40 00 80 eth0 extra", "field-count"},
      {"20010db800000000000000000000001 02 40 00 80 eth0", "address"},
      {"20010db8000000000000000000000g01 02 40 00 80 eth0", "address"},
      {"20010db8000000000000000000000001 02 40 00 100 eth0", "flags"},
      {"20010db8000000000000000000000001 02 40 00 +8 eth0", "flags"},
      {"20010db8000000000000000000000001 02 40 00 80 ..", "interface-name"},
      {"20010db8000000000000000000000001 02 40 00 80 a/b", "interface-name"},
  };
  for (const auto& c : cases) {
    // A good first line and an empty second one: the bad line is number 3.
    const std::string text = std::string(kAddress) + " 02 40 00 80 eth0\n\n" + c.text + "\n";
    const auto parsed = parse_if_inet6(text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().text(), std::string("line=3 reason=") + c.reason) << c.text;
  }
}

TEST(IfInet6Parser, ReadsAddressFlagsAndNameWithCrLfAndNoFinalNewline) {
  const auto parsed = parse_if_inet6(std::string(kAddress) + "  02 40 00 A1 eth0\r\nfe800000000000000000000000000001 02 40 20 80 lo");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].interface_name, "eth0");
  EXPECT_EQ((*parsed)[0].flags, 0xA1);
  EXPECT_EQ((*parsed)[0].address[0], 0x20);
  EXPECT_EQ((*parsed)[0].address[15], 0x01);
  EXPECT_EQ((*parsed)[1].interface_name, "lo");
}

TEST(Ipv6RouteParser, KeepsOnlyUsableDefaultRoutesWithAnInterface) {
  const std::string zero = "00000000000000000000000000000000";
  const auto line = [&](const std::string& destination, const char* prefix, const char* metric, const char* flags,
                        const char* name) {
    return destination + " " + prefix + " " + zero + " 00 " + zero + " " + metric + " 0 0 " + flags + (name ? std::string(" ") + name : "") + "\n";
  };
  const std::string text = line(zero, "00", "00000100", "0003", "eth0") +          // kept
                           line(zero, "00", "00000050", "0203", "eth0") +          // reject
                           line(zero, "00", "00000050", "0001", "eth0") +          // no gateway
                           line(zero, "40", "00000050", "0003", "eth0") +          // not /0
                           line(kAddress, "00", "00000050", "0003", "eth0") +      // not ::
                           line(zero, "00", "00000050", "0003", nullptr) +         // no interface
                           line(zero, "00", "FFFFFFFF", "0003", "wlan0");         // kept
  const auto parsed = parse_ipv6_route(text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0], (DefaultRoute{"eth0", 0x100}));
  EXPECT_EQ((*parsed)[1], (DefaultRoute{"wlan0", 0xFFFFFFFF}));

  const BadLine bad[] = {
      {"00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 0 0 0", "field-count"},
      {"0000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 0 0 0 3", "destination"},
      {"00000000000000000000000000000000 100 00000000000000000000000000000000 00 00000000000000000000000000000000 0 0 0 3", "prefix-length"},
      {"00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 100000000 0 0 3", "metric"},
      {"00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 0 0 0 x", "flags"},
      {"00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 0 0 0 3 .", "interface-name"},
  };
  for (const auto& c : bad) {
    const auto failed = parse_ipv6_route(c.text);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().text(), std::string("line=1 reason=") + c.reason);
  }
}

TEST(LinkInfoParser, OperstateAndType) {
  struct Case {
    const char* operstate;
    const char* type;
    std::optional<LinkInfo> expected;
  };
  const Case cases[] = {
      {"up\n", "1\n", LinkInfo{true, false}},   {"unknown", "+772", LinkInfo{true, true}},
      {"down", "776", LinkInfo{false, true}},   {"dormant", "823", LinkInfo{false, true}},
      {"up", "65535", LinkInfo{true, false}},   {"up", "65536", std::nullopt},
      {"up", "", std::nullopt},                 {"up", "-1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_link_info(c.operstate, c.type);
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.type;
      EXPECT_EQ(*parsed, *c.expected) << c.type;
    } else {
      ASSERT_FALSE(parsed) << c.type;
      EXPECT_EQ(parsed.error().text(), "line=1 reason=link-type");
    }
  }
}

class FakeFiles {
 public:
  std::map<std::string, OptionalText> files;
  std::vector<std::string> reads;
  TextFileReader reader() {
    return [this](const std::string& path) -> OptionalText {
      reads.push_back(path);
      const auto found = files.find(path);
      if (found == files.end()) return std::optional<std::string>();
      return found->second;
    };
  }
};

TEST(HostIpv6Reader, BuildsOneCandidatePerAddressAndReadsEachInterfaceOnce) {
  FakeFiles fake;
  fake.files["/proc/net/if_inet6"] = std::optional<std::string>(
      "24000001000000000000000000000005 02 40 00 80 eth0\n"
      "24000001000000000000000000000006 02 40 00 61 eth0\n"
      "00000000000000000000000000000001 01 80 10 80 lo\n");
  fake.files["/proc/net/ipv6_route"] = std::optional<std::string>(kRouteDefault);
  fake.files["/sys/class/net/eth0/operstate"] = std::optional<std::string>("up\n");
  fake.files["/sys/class/net/eth0/type"] = std::optional<std::string>("1\n");
  fake.files["/sys/class/net/lo/operstate"] = std::optional<std::string>("unknown\n");
  fake.files["/sys/class/net/lo/type"] = std::optional<std::string>("772\n");
  std::ostringstream diagnostics;
  const auto candidates = read_host_ipv6_candidates(fake.reader(), diagnostics);
  EXPECT_EQ(diagnostics.str(), "");
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].kind, AddressKind::Permanent);
  EXPECT_TRUE(candidates[0].usable);
  EXPECT_TRUE(candidates[0].has_default_route);
  EXPECT_EQ(candidates[0].metric, 0x64u);
  EXPECT_EQ(candidates[1].kind, AddressKind::Temporary);  // 0x61: temporary, deprecated, tentative
  EXPECT_FALSE(candidates[1].usable);
  EXPECT_TRUE(candidates[2].virtual_link);
  EXPECT_FALSE(candidates[2].has_default_route);
  EXPECT_EQ(candidates[2].metric, kNoRouteMetric);
  EXPECT_EQ(std::count(fake.reads.begin(), fake.reads.end(), "/sys/class/net/eth0/type"), 1);
}

TEST(HostIpv6Reader, FailuresGiveOneDegradedLineAndNoCandidates) {
  struct Case {
    const char* name;
    std::map<std::string, OptionalText> files;
    std::string line;  // empty: no line
  };
  const std::string good = std::string(kAddress) + " 02 40 00 80 eth0\n";
  const Case cases[] = {
      {"no address file", {}, ""},
      {"five fields",
       {{"/proc/net/if_inet6", std::optional<std::string>(std::string(kAddress) + " 02 40 00 80\n")}},
       "KORVANE_LOCAL_IPV6_DEGRADED error_id=proc-format path=/proc/net/if_inet6 line=1 reason=field-count\n"},
      {"dot-dot interface",
       {{"/proc/net/if_inet6", std::optional<std::string>(std::string(kAddress) + " 02 40 00 80 ..\n")}},
       "KORVANE_LOCAL_IPV6_DEGRADED error_id=proc-format path=/proc/net/if_inet6 line=1 reason=interface-name\n"},
      {"no route file",
       {{"/proc/net/if_inet6", std::optional<std::string>(good)}},
       "KORVANE_LOCAL_IPV6_DEGRADED error_id=read-failed path=/proc/net/ipv6_route error=No such file or directory (os error 2)\n"},
      {"unreadable type",
       {{"/proc/net/if_inet6", std::optional<std::string>(good)},
        {"/proc/net/ipv6_route", std::optional<std::string>(kRouteDefault)},
        {"/sys/class/net/eth0/operstate", std::optional<std::string>("up")},
        {"/sys/class/net/eth0/type", std::optional<std::string>("ether")}},
       "KORVANE_LOCAL_IPV6_DEGRADED error_id=sysfs-format path=/sys/class/net/eth0/type line=1 reason=link-type\n"},
      {"read error",
       {{"/proc/net/if_inet6", std::unexpected(std::string("error_id=read-failed path=/proc/net/if_inet6 error=x"))}},
       "KORVANE_LOCAL_IPV6_DEGRADED error_id=read-failed path=/proc/net/if_inet6 error=x\n"},
  };
  for (const auto& c : cases) {
    FakeFiles fake;
    fake.files = c.files;
    std::ostringstream diagnostics;
    EXPECT_TRUE(read_host_ipv6_candidates(fake.reader(), diagnostics).empty()) << c.name;
    EXPECT_EQ(diagnostics.str(), c.line) << c.name;
  }
}

TEST(HostIpv6Reader, MissingSysfsFilesMeanLinkDownAndNotVirtual) {
  FakeFiles fake;
  fake.files["/proc/net/if_inet6"] = std::optional<std::string>(std::string(kAddress) + " 02 40 00 80 eth9\n");
  fake.files["/proc/net/ipv6_route"] = std::optional<std::string>("");
  std::ostringstream diagnostics;
  const auto candidates = read_host_ipv6_candidates(fake.reader(), diagnostics);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_FALSE(candidates[0].link_up);
  EXPECT_FALSE(candidates[0].virtual_link);
  EXPECT_EQ(diagnostics.str(), "");
}

}  // namespace
}  // namespace korvane::local_ipv6
