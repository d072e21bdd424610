#include "cp932.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utf8.hpp"

namespace korvane::encoding {
namespace {

std::string utf8_of(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// One input of the decoder or encoder and what it must give.
struct CodecCase {
  const char* name;
  std::string input;
  std::expected<std::string, Cp932Error> output;
};

TEST(DecodeCp932Text, Cases) {
  const auto invalid = std::unexpected(Cp932Error::InvalidCp932);
  const std::vector<CodecCase> cases = {
      {"empty", "", ""},
      {"ascii", "Hello ~", "Hello ~"},
      {"0x5C is a backslash", "\x5C", "\\"},
      {"0x80 is U+0080", "\x80", "\xC2\x80"},
      {"half-width katakana first", "\xA1", "\xEF\xBD\xA1"},
      {"half-width katakana last", "\xDF", "\xEF\xBE\x9F"},
      {"hiragana a", "\x82\xA0", "\xE3\x81\x82"},
      {"kanji after ascii", "a\x88\x9F", "a\xE4\xBA\x9C"},
      {"0x817C is full-width hyphen-minus", "\x81\x7C", utf8_of(0xFF0D)},
      {"user-defined area first", "\xF0\x40", utf8_of(0xE000)},
      {"user-defined area last", "\xF9\xFC", utf8_of(0xE757)},
      {"NEC row 13", "\x87\x90", utf8_of(0x2252)},
      {"NEC-selected IBM extension", "\xED\x40", utf8_of(0x7E8A)},
      {"IBM extension", "\xFA\x40", utf8_of(0x2170)},
      {"0xA0", "\xA0", invalid},
      {"0xFD", "\xFD", invalid},
      {"0xFE", "\xFE", invalid},
      {"0xFF", "\xFF", invalid},
      {"lone lead byte", "\x81", invalid},
      {"lead byte at the end", "abc\xE0", invalid},
      {"lead byte before a space", "\x81 ", invalid},
      {"lead byte before 0x7F", "\x81\x7F", invalid},
      {"lead byte before 0xFD", "\x81\xFD", invalid},
      {"unmapped pair with an ascii trail", "\x85\x40", invalid},
      {"unmapped pair", "\xEB\x40", invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_cp932_text(c.input), c.output) << c.name;
    EXPECT_EQ(is_valid_cp932(c.input), c.output.has_value()) << c.name;
    std::string buffer(c.input.size() * 3, '\0');
    const auto written = decode_cp932_into(c.input, buffer);
    ASSERT_EQ(written.has_value(), c.output.has_value()) << c.name;
    if (written) {
      EXPECT_EQ(buffer.substr(0, *written), *c.output) << c.name;
    }
    if (!c.input.empty()) {
      buffer.pop_back();
      EXPECT_EQ(decode_cp932_into(c.input, buffer), std::unexpected(Cp932Error::InputTooLarge)) << c.name;
    }
  }
}

// ASCII runs are taken sixteen bytes at a time: one character that is not ASCII, valid or not,
// at every position of a text spanning three such blocks must still be decoded, or refused, as
// if the bytes were read one by one, and the ASCII after it kept.
TEST(DecodeCp932Text, OneCharacterAtEveryPositionOfAnAsciiText) {
  struct Insert {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;  // none: the whole input is refused
    bool canonical;
  };
  const std::vector<Insert> inserts = {
      {"half-width katakana", "\xB1", "\xEF\xBD\xB1", true},
      {"hiragana a", "\x82\xA0", "\xE3\x81\x82", true},
      {"0x80", "\x80", "\xC2\x80", true},
      {"NEC row 13 duplicate", "\x87\x90", utf8_of(0x2252), false},
      {"0xA0", "\xA0", std::nullopt, false},
      {"lead byte before a space", "\x81", std::nullopt, false},
  };
  for (const auto& insert : inserts) {
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string ascii;
      for (std::size_t n = 0; n < 40; ++n) ascii += static_cast<char>('!' + n % 90);
      const std::string bytes = ascii.substr(0, at) + insert.bytes + " " + ascii.substr(at);
      const std::string where = std::string(insert.name) + " at " + std::to_string(at);
      const auto decoded = decode_cp932_text(bytes);
      EXPECT_EQ(is_valid_cp932(bytes), insert.text.has_value()) << where;
      EXPECT_EQ(is_canonical_cp932(bytes), insert.canonical) << where;
      if (!insert.text) {
        EXPECT_EQ(decoded, std::unexpected(Cp932Error::InvalidCp932)) << where;
        continue;
      }
      const std::string text = ascii.substr(0, at) + *insert.text + " " + ascii.substr(at);
      EXPECT_EQ(decoded, text) << where;
      if (insert.canonical) {
        EXPECT_EQ(decode_canonical_cp932(bytes), text) << where;
      }
    }
  }
}

TEST(EncodeCp932Text, Cases) {
  const auto unrepresentable = std::unexpected(Cp932Error::UnrepresentableCp932);
  const std::vector<CodecCase> cases = {
      {"empty", "", ""},
      {"ascii", "Hello \\~", "Hello \\~"},
      {"U+0080 is 0x80", "\xC2\x80", "\x80"},
      {"yen sign is 0x5C", utf8_of(0xA5), "\x5C"},
      {"overline is 0x7E", utf8_of(0x203E), "\x7E"},
      {"minus sign is 0x817C", utf8_of(0x2212), "\x81\x7C"},
      {"full-width hyphen-minus is 0x817C", utf8_of(0xFF0D), "\x81\x7C"},
      {"half-width katakana", utf8_of(0xFF61) + utf8_of(0xFF9F), "\xA1\xDF"},
      {"hiragana and kanji", "\xE3\x81\x82\xE4\xBA\x9C", "\x82\xA0\x88\x9F"},
      {"first pointer wins over NEC row 13", utf8_of(0x2252), "\x81\xE0"},
      {"first pointer wins over IBM extension", utf8_of(0xFFE2), "\x81\xCA"},
      {"NEC-selected IBM rows are never written", utf8_of(0x2170), "\xFA\x40"},
      {"kanji only in the extensions", utf8_of(0x7E8A), "\xFA\x5C"},
      {"wave dash", utf8_of(0x301C), unrepresentable},
      {"U+0081", utf8_of(0x81), unrepresentable},
      {"latin small e acute", utf8_of(0xE9), unrepresentable},
      {"user-defined area", utf8_of(0xE000), unrepresentable},
      {"emoji after ascii", "ok" + utf8_of(0x1F600), unrepresentable},
      {"invalid UTF-8", "a\xFF", unrepresentable},
      {"UTF-8 cut inside a character", "\xE3\x81", unrepresentable},
      {"UTF-8 surrogate", "\xED\xA0\x80", unrepresentable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_cp932_text(c.input), c.output) << c.name;
  }
}

TEST(Cp932ErrorText, DisplayTexts) {
  EXPECT_EQ(message(Cp932Error::InvalidCp932), "input is not valid CP932");
  EXPECT_EQ(message(Cp932Error::UnrepresentableCp932),
            "text contains a character that CP932 cannot represent");
  EXPECT_EQ(message(Cp932Error::InputTooLarge), "input is too large to encode");
}

TEST(DecodeCanonicalCp932, AcceptsOnlyWhatTheEncoderWrites) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"ascii and kana", "a\x82\xA0\xB1", "a\xE3\x81\x82\xEF\xBD\xB1"},
      {"0x5C", "\x5C", "\\"},
      {"0x80", "\x80", "\xC2\x80"},
      {"0x817C", "\x81\x7C", utf8_of(0xFF0D)},
      {"IBM extension that is canonical", "\xFA\x40", utf8_of(0x2170)},
      {"user-defined area", "\xF0\x40", std::nullopt},
      {"NEC row 13 duplicate", "\x87\x90", std::nullopt},
      {"NEC-selected IBM extension", "\xED\x40", std::nullopt},
      {"IBM duplicate of a JIS code", "\xFA\x54", std::nullopt},
      {"malformed", "\x81", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_canonical_cp932(c.bytes), c.text) << c.name;
  }
}

// The in-place check against its definition, the encoder writing the decoded text back byte
// for byte, over every one- and two-byte input and every pair behind an ASCII byte (so that a
// lead byte also meets a trail byte that follows another character).
TEST(IsCanonicalCp932, AgreesWithTheRoundTripOnEveryShortInput) {
  const auto round_trips = [](const std::string& bytes) {
    const auto text = decode_cp932_text(bytes);
    if (!text) return false;
    const auto again = encode_cp932_text(*text);
    return again && *again == bytes;
  };
  int canonical = 0;
  for (int first = 0; first < 256; ++first) {
    const std::string one(1, static_cast<char>(first));
    ASSERT_EQ(is_canonical_cp932(one), round_trips(one)) << first;
    for (int second = 0; second < 256; ++second) {
      const std::string two{static_cast<char>(first), static_cast<char>(second)};
      const bool expected = round_trips(two);
      ASSERT_EQ(is_canonical_cp932(two), expected) << std::hex << first << " " << second;
      ASSERT_EQ(is_canonical_cp932("a" + two), expected) << std::hex << first << " " << second;
      const auto text = decode_canonical_cp932(two);
      ASSERT_EQ(text.has_value(), expected);
      if (text) {
        ASSERT_EQ(*text, decode_cp932_text(two).value());
        ++canonical;
      }
    }
  }
  // Every pair of one-byte characters and every canonical two-byte character.
  EXPECT_EQ(canonical, 192 * 192 + 7724 - 398);
}

TEST(DecodeCp932Text, EverySingleByte) {
  int decoded = 0;
  for (int b = 0; b < 256; ++b) {
    const auto text = decode_cp932_text(std::string(1, static_cast<char>(b)));
    // Lead bytes need a trail byte; 0xA0 and 0xFD-0xFF are no character.
    const bool expect_ok =
        !is_cp932_lead_byte(static_cast<unsigned char>(b)) && b != 0xA0 && b < 0xFD;
    EXPECT_EQ(text.has_value(), expect_ok) << "byte " << b;
    EXPECT_EQ(is_valid_cp932(std::string(1, static_cast<char>(b))), expect_ok) << "byte " << b;
    if (text) ++decoded;
  }
  EXPECT_EQ(decoded, 128 + 1 + 63);
}

// Every lead/trail pair: the index maps 7,724 pointers, the user-defined area adds 1,880 in
// order, and 398 mapped codes are duplicates that the encoder writes differently.
TEST(DecodeCp932Text, EveryDoubleBytePair) {
  int mapped = 0;
  int user_defined = 0;
  int non_canonical = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!is_cp932_lead_byte(static_cast<unsigned char>(lead))) continue;
    for (int trail = 0; trail < 256; ++trail) {
      const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const auto text = decode_cp932_text(bytes);
      ASSERT_EQ(is_valid_cp932(bytes), text.has_value());
      const bool trail_ok = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
      if (!trail_ok) {
        EXPECT_FALSE(text.has_value()) << std::hex << lead << " " << trail;
        continue;
      }
      if (!text) continue;
      std::size_t pos = 0;
      const std::int32_t cp = next_code_point(*text, pos);
      ASSERT_EQ(pos, text->size());
      if (lead >= 0xF0 && lead <= 0xF9) {
        const int pointer = (lead - 0xF0) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
        EXPECT_EQ(cp, 0xE000 + pointer);
        EXPECT_FALSE(decode_canonical_cp932(bytes).has_value());
        ++user_defined;
        continue;
      }
      ++mapped;
      if (!decode_canonical_cp932(bytes)) ++non_canonical;
    }
  }
  EXPECT_EQ(mapped, 7724);
  EXPECT_EQ(user_defined, 1880);
  EXPECT_EQ(non_canonical, 398);
}

// Every encodable character decodes back to itself, except the three that the encoder
// folds onto another character's code.
TEST(EncodeCp932Text, RoundTripsEveryEncodableCodePoint) {
  std::set<char32_t> one_way;
  int encodable = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string text = utf8_of(cp);
    const auto bytes = encode_cp932_text(text);
    if (!bytes) {
      ASSERT_EQ(bytes.error(), Cp932Error::UnrepresentableCp932);
      continue;
    }
    ++encodable;
    const auto back = decode_cp932_text(*bytes);
    ASSERT_TRUE(back.has_value()) << std::hex << static_cast<std::uint32_t>(cp);
    if (*back != text) one_way.insert(cp);
  }
  EXPECT_EQ(one_way, (std::set<char32_t>{0xA5, 0x203E, 0x2212}));
  // ASCII and U+0080, the three above, 63 half-width katakana, 7,326 index characters.
  EXPECT_EQ(encodable, 129 + 3 + 63 + 7326);
}

}  // namespace
}  // namespace korvane::encoding
