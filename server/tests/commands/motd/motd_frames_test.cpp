#include "commands/motd/motd_frames.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace korvane::server_motd {
namespace {

struct Frame {
  std::uint16_t type;
  std::string payload;
  friend bool operator==(const Frame&, const Frame&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Frame& f) {
    return out << f.type << ":\"" << f.payload << "\"";
  }
};

Frame unpack(const protocol::Bytes& frame) {
  const std::string_view bytes = frame.view();
  EXPECT_GE(bytes.size(), 4u);
  const auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  EXPECT_EQ(b(0) | (b(1) << 8), bytes.size() - 4);
  return Frame{static_cast<std::uint16_t>(b(2) | (b(3) << 8)), std::string(bytes.substr(4))};
}

std::vector<Frame> unpack_all(const std::vector<protocol::Bytes>& frames) {
  std::vector<Frame> out;
  for (const auto& frame : frames) out.push_back(unpack(frame));
  return out;
}

TEST(BuildMotdLineFrames, SplitsSkipsCommentsAndNumbersEveryLine) {
  MotdContext context;
  context.user = "bob";
  std::ostringstream diagnostics;
  // Line 4 holds U+0100, which CP932 lacks, so a CP932 session drops it.
  const std::string motd = "a $user$\r\n;comment\r\n\r\nb \xc4\x80";
  const auto cp932 = build_motd_line_frames(motd, context, false, 65535, "user=bob", diagnostics);
  EXPECT_EQ(unpack_all(cp932), (std::vector<Frame>{{621, "a bob"}, {621, ""}}));
  EXPECT_EQ(diagnostics.str(),
            "KORVANE_MOTD_LINE_DROPPED user=bob line=4 error=text contains a character that CP932 cannot represent\n");

  std::ostringstream none;
  const auto utf8 = build_motd_line_frames(motd, context, true, 65535, "x", none);
  EXPECT_EQ(unpack_all(utf8),
            (std::vector<Frame>{{621, "a bob"}, {621, ""}, {621, "b \xc4\x80"}}));
  EXPECT_EQ(none.str(), "");
}

TEST(BuildMotdLineFrames, LineBoundaries) {
  const MotdContext context;
  std::ostringstream diagnostics;
  const struct {
    std::string_view motd;
    std::vector<Frame> frames;
  } cases[] = {
      {"", {}},
      {"\n", {{621, ""}}},
      {"x\n", {{621, "x"}}},
      {"x\ny", {{621, "x"}, {621, "y"}}},
      {"x\r", {{621, "x\r"}}},  // a carriage return without a line feed stays
      {"a\r\r\nb", {{621, "a\r"}, {621, "b"}}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(unpack_all(build_motd_line_frames(tc.motd, context, true, 100, "", diagnostics)),
              tc.frames)
        << tc.motd;
  }
  EXPECT_EQ(diagnostics.str(), "");
}

TEST(BuildMotdLineFrames, CommentTestLooksAtTheExpandedLine) {
  MotdContext context;
  context.user = ";hidden";
  std::ostringstream diagnostics;
  EXPECT_TRUE(build_motd_line_frames("$user$ x", context, true, 100, "", diagnostics).empty());
  context.user = "shown";
  EXPECT_EQ(build_motd_line_frames(" ;$user$", context, true, 100, "", diagnostics).size(), 1u);
}

TEST(BuildMotdLineFrames, OversizedLineIsDroppedWithItsNumber) {
  const MotdContext context;
  std::ostringstream diagnostics;
  const auto frames =
      build_motd_line_frames("short\n" + std::string(11, 'x') + "\nok", context, true, 10, "ctx",
                             diagnostics);
  EXPECT_EQ(unpack_all(frames), (std::vector<Frame>{{621, "short"}, {621, "ok"}}));
  EXPECT_EQ(diagnostics.str(),
            "KORVANE_MOTD_LINE_DROPPED ctx line=2 error=payload length 11 exceeds configured "
            "maximum 10\n");
}

TEST(BuildMotdFrames, HeaderFrames) {
  auto same = build_motd_frames("nap.example", "nap.example", false, 65535);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(unpack((*same)[0]), (Frame{3, "anon@nap.example"}));
  EXPECT_EQ(unpack((*same)[1]), (Frame{621, "\tversion: KORVANE-SERVER 1.1.6 [2026/10/17]"}));
  EXPECT_EQ(unpack((*same)[2]), (Frame{621, "server: nap.example"}));

  auto differ = build_motd_frames("nap.example", "Nap\xc4\x80", false, 65535);
  ASSERT_TRUE(differ.has_value());
  EXPECT_EQ(unpack((*differ)[0]), (Frame{3, "anon@Nap?"}));
  EXPECT_EQ(unpack((*differ)[2]), (Frame{621, "server: nap.example [Nap?]"}));

  auto raw = build_motd_frames("a", "\xc4\x80", true, 65535);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(unpack((*raw)[2]), (Frame{621, "server: a [\xc4\x80]"}));
}

TEST(BuildMotdFrames, Refusals) {
  const std::string name_check(kNameCheckText);
  const struct {
    std::string server;
    std::string shown;
    std::size_t limit;
    std::string error;
  } cases[] = {
      {"", "x", 65535, name_check},
      {"x", "", 65535, name_check},
      {"a\nb", "x", 65535, name_check},
      {"x", "a\rb", 65535, name_check},
      {std::string("a\0b", 3), "x", 65535, name_check},
      // The version line is 43 bytes, so a limit of 42 refuses every name.
      {"n", "n", 42, "payload length 43 exceeds configured maximum 42"},
      {std::string(35, 'n'), std::string(35, 'n'), 42,
       "payload length 43 exceeds configured maximum 42"},
      {std::string(36, 'n'), std::string(36, 'n'), 43,
       "payload length 44 exceeds configured maximum 43"},
      {"x", "x", 65536, "max payload 65536 exceeds the u16 wire limit"},
  };
  for (const auto& tc : cases) {
    auto built = build_motd_frames(tc.server, tc.shown, true, tc.limit);
    ASSERT_FALSE(built.has_value()) << tc.server;
    EXPECT_EQ(motd_error_text(built.error()), tc.error) << tc.server;
  }
  EXPECT_TRUE(build_motd_frames(std::string(35, 'n'), std::string(35, 'n'), true, 43).has_value());
}

TEST(LinkCodecError, DiagnosticTextNamesTheVariant) {
  const auto name = build_motd_frames("a\nb", "x", true, 65535);
  const auto frame = build_motd_frames("n", "n", true, 42);
  const auto encoding = build_motd_line_frame("\xF0\x9F\x98\x80", false, 65535);
  ASSERT_FALSE(name.has_value());
  ASSERT_FALSE(frame.has_value());
  ASSERT_FALSE(encoding.has_value());
  EXPECT_EQ(link_codec_error_diagnostic(name.error()), "InvalidServerName");
  EXPECT_EQ(link_codec_error_diagnostic(frame.error()), "Frame(payload length 43 exceeds configured maximum 42)");
  EXPECT_EQ(link_codec_error_diagnostic(encoding.error()),
            "Encoding(" + motd_error_text(encoding.error()) + ")");
  EXPECT_TRUE(std::holds_alternative<encoding::Cp932Error>(encoding.error()));
}

// One after another on one thread, as logins call it: each call gives what build_motd_frames
// gives for its own input, whatever the call before it kept (a changed name, encoding or limit
// shows at once), and a refusal keeps nothing.
TEST(ReuseMotdFrames, FollowsEveryChangeOfInput) {
  const struct {
    std::string server;
    std::string shown;
    bool utf8;
    std::size_t limit;
  } calls[] = {
      {"nap.example", "nap.example", false, 65535}, {"nap.example", "nap.example", false, 65535},
      {"nap.example", "Shown", false, 65535},       {"other.example", "Shown", false, 65535},
      {"a", "\xc4\x80", true, 65535},               {"a", "\xc4\x80", false, 65535},
      {"n", "n", false, 42},                        {"n", "n", false, 65535},
      {"", "x", false, 65535},                      {"nap.example", "nap.example", false, 65535},
  };
  for (const auto& call : calls) {
    auto reused = reuse_motd_frames(call.server, call.shown, call.utf8, call.limit);
    auto built = build_motd_frames(call.server, call.shown, call.utf8, call.limit);
    ASSERT_EQ(reused.has_value(), built.has_value()) << call.server << " " << call.shown;
    if (!built) {
      EXPECT_EQ(motd_error_text(reused.error()), motd_error_text(built.error()));
      continue;
    }
    for (std::size_t i = 0; i < built->size(); ++i) {
      EXPECT_EQ(unpack((*reused)[i]), unpack((*built)[i])) << call.server << " " << call.shown << " " << i;
    }
  }
}

TEST(EncodeTextLossy, ReplacesOnlyWhatCp932Lacks) {
  EXPECT_EQ(encode_text_lossy("abc", false), "abc");
  EXPECT_EQ(encode_text_lossy("\xe3\x81\x82", false), "\x82\xa0");
  EXPECT_EQ(encode_text_lossy("a\xc4\x80\xe3\x81\x82", false), "a?\x82\xa0");
  EXPECT_EQ(encode_text_lossy("a\xc4\x80", true), "a\xc4\x80");
  EXPECT_EQ(encode_text_lossy("a\xff", false), "a?");
}

}  // namespace
}  // namespace korvane::server_motd
