#include "wire_text.hpp"

#include "frame.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::protocol {
namespace {

const std::string kHiraganaA = "\xE3\x81\x82";  // U+3042 in UTF-8
const std::string kHiraganaI = "\xE3\x81\x84";  // U+3044 in UTF-8
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, outside CP932
const std::string kSjisA = "\x82\xA0";          // U+3042 in CP932
const std::string kSjisI = "\x82\xA2";          // U+3044 in CP932

std::optional<std::string> text_of(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return bytes->to_string();
}

TEST(EncodeWireText, Cases) {
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
    std::optional<std::string> bytes;  // none: UnrepresentableCp932
  };
  const std::vector<Case> cases = {
      {"empty cp932", "", false, ""},
      {"empty utf8", "", true, ""},
      {"kana cp932", "a" + kHiraganaA, false, "a" + kSjisA},
      {"kana utf8", "a" + kHiraganaA, true, "a" + kHiraganaA},
      {"yen sign cp932", "\xC2\xA5", false, "\x5C"},
      {"emoji cp932", "x" + kEmoji, false, std::nullopt},
      {"emoji utf8", "x" + kEmoji, true, "x" + kEmoji},
  };
  for (const auto& c : cases) {
    const auto wire = encode_wire_text(c.text, c.utf8);
    const auto owned = encode_client_text_owned(c.text, c.utf8);
    EXPECT_EQ(owned, c.bytes) << c.name;
    if (c.bytes) {
      ASSERT_TRUE(wire.has_value()) << c.name;
      EXPECT_EQ(wire->view(), *c.bytes) << c.name;
    } else {
      EXPECT_EQ(wire, std::unexpected(Cp932Error::UnrepresentableCp932)) << c.name;
    }
    if (!c.utf8) {
      const auto cp932 = encode_cp932_bytes(c.text);
      EXPECT_EQ(cp932.has_value(), c.bytes.has_value()) << c.name;
      if (cp932 && c.bytes) {
        EXPECT_EQ(cp932->view(), *c.bytes) << c.name;
      }
    }
  }
}

// Appended to what a buffer already holds, the frame is the one encode_frame_bytes writes for
// the wire text; a refused text leaves the buffer as it was.
TEST(AppendTextFrame, Cases) {
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
    std::size_t limit;
    std::optional<TextFrameError> error;
  };
  const std::vector<Case> cases = {
      {"empty", "", false, 10, std::nullopt},
      {"kana cp932, shorter than its utf8", "a" + kHiraganaA, false, 3, std::nullopt},
      {"kana utf8", "a" + kHiraganaA, true, 4, std::nullopt},
      {"cp932 payload one past the limit", "a" + kHiraganaA, false, 2, TextFrameError::TooLarge},
      {"unencodable before the limit", "x" + kEmoji, false, 1, TextFrameError::Unencodable},
      {"emoji utf8", "x" + kEmoji, true, 100, std::nullopt},
      {"limit above the wire's", "x", true, 65536, TextFrameError::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "before";
    const auto appended = append_text_frame(out, 201, c.text, c.utf8, c.limit);
    if (c.error) {
      EXPECT_EQ(appended, std::unexpected(*c.error));
      EXPECT_EQ(out, "before");
      continue;
    }
    ASSERT_TRUE(appended.has_value());
    const auto frame = encode_frame_bytes(201, encode_wire_text(c.text, c.utf8)->view(), c.limit);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(out, "before" + frame->to_string());
  }
}

TEST(AssembleTruncatedCp932Payload, Cases) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t limit;  // prefix "P:" and suffix ";S" take 4 bytes
    std::optional<std::string> payload;
  };
  const std::size_t no_limit = std::numeric_limits<std::size_t>::max();
  const std::vector<Case> cases = {
      {"limit one short of prefix and suffix", "abc", 3, std::nullopt},
      {"limit equal to prefix and suffix", "abc", 4, "P:;S"},
      {"empty body", "", 10, "P:;S"},
      {"body fits", "abc", 7, "P:abc;S"},
      {"single bytes cut by bytes", "abcdef", 6, "P:ab;S"},
      {"odd budget after two-byte characters", kSjisA + kSjisI, 7, "P:" + kSjisA + ";S"},
      {"even budget keeps both characters", kSjisA + kSjisI, 8, "P:" + kSjisA + kSjisI + ";S"},
      {"lead byte would be the last byte taken", "a" + kSjisA + "b", 6, "P:a;S"},
      {"lead byte at the end of the body", "ab\x82", 100, "P:ab;S"},
      {"half-width katakana are single bytes", "\xB1\xB2\xB3", 6, "P:\xB1\xB2;S"},
      {"no limit", "a" + kSjisA, no_limit, "P:a" + kSjisA + ";S"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(assemble_truncated_cp932_payload("P:", ";S", c.body, c.limit)), c.payload)
        << c.name;
  }
  EXPECT_EQ(text_of(assemble_truncated_cp932_payload("PREFIX", "", "a", 5)), std::nullopt);
}

TEST(EncodeFieldsWithTruncatedBody, Cases) {
  struct Case {
    const char* name;
    std::string prefix;
    std::string body;  // already in the wire encoding
    bool utf8;
    std::size_t limit;  // suffix is "!"
    std::optional<std::string> payload;
  };
  const std::vector<Case> cases = {
      {"utf8 cut inside a three-byte character drops it", "u ", "a" + kHiraganaA, true, 6,
       "u a!"},
      {"utf8 whole character fits", "u ", "a" + kHiraganaA, true, 7, "u a" + kHiraganaA + "!"},
      {"utf8 cut between two characters", "u ", kHiraganaA + kHiraganaI, true, 8,
       "u " + kHiraganaA + "!"},
      {"utf8 invalid body is cut by bytes", "u ", "a\xFF\xFE", true, 5, "u a\xFF!"},
      {"utf8 prefix stays utf8", kHiraganaA, "xyz", true, 5, kHiraganaA + "x!"},
      {"utf8 prefix outside cp932", kEmoji, "b", true, 10, kEmoji + "b!"},
      {"cp932 prefix is encoded", kHiraganaA, "xyz", false, 4, kSjisA + "x!"},
      {"cp932 odd budget keeps lead and trail together", "u ", kSjisA + kSjisI, false, 6,
       "u " + kSjisA + "!"},
      {"cp932 invalid body is cut by bytes", "u ", "\xFF" + kSjisA, false, 5, "u \xFF\x82!"},
      {"cp932 prefix outside cp932", kEmoji, "b", false, 100, std::nullopt},
      {"limit one short of prefix and suffix", "u ", "abc", false, 2, std::nullopt},
      {"limit equal to prefix and suffix", "u ", "abc", false, 3, "u !"},
      {"empty body", "u ", "", true, 10, "u !"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(encode_fields_with_truncated_body(c.prefix, "!", c.body, c.utf8, c.limit)),
              c.payload)
        << c.name;
  }
}

TEST(ClassifyLinkTextArgument, Cases) {
  struct Case {
    const char* name;
    std::string text;
    LinkTextClass expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", LinkTextClass::Usable},
      {"ascii with spaces", "hello there", LinkTextClass::Usable},
      {"kana", kHiraganaA, LinkTextClass::Usable},
      {"tab before a quote", "a\tb\"", LinkTextClass::Control},
      {"quote before a tab", "\"a\tb", LinkTextClass::Control},
      {"NUL", std::string("a\0b", 3), LinkTextClass::Control},
      {"DEL", "a\x7F", LinkTextClass::Control},
      {"U+0080 though CP932 has it", "\xC2\x80", LinkTextClass::Control},
      {"U+009F", "\xC2\x9F", LinkTextClass::Control},
      {"quote", "say \"hi\"", LinkTextClass::DoubleQuote},
      {"quote and emoji", "\"" + kEmoji, LinkTextClass::DoubleQuote},
      {"emoji", kEmoji, LinkTextClass::NotCp932},
      {"no-break space", "\xC2\xA0", LinkTextClass::NotCp932},
      {"invalid UTF-8", "a\xFF", LinkTextClass::NotCp932},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_link_text_argument(c.text), c.expected) << c.name;
  }
  EXPECT_EQ(static_cast<int>(LinkTextClass::Usable), 255);
}

}  // namespace
}  // namespace korvane::protocol
