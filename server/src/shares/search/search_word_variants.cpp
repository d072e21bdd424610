#include "shares/search/search_word_variants.hpp"

#include <algorithm>
#include <array>

#include "ascii_case.hpp"
#include "utf8.hpp"

namespace korvane::shares {
namespace {

// The full-width letters of the half-width letters U+FF66 to U+FF9D, in that order.
constexpr std::array<char32_t, 56> kFullWidthKatakana = {
    U'ヲ', U'ァ', U'ィ', U'ゥ', U'ェ', U'ォ', U'ャ', U'ュ', U'ョ', U'ッ', U'ー', U'ア', U'イ', U'ウ',
    U'エ', U'オ', U'カ', U'キ', U'ク', U'ケ', U'コ', U'サ', U'シ', U'ス', U'セ', U'ソ', U'タ', U'チ',
    U'ツ', U'テ', U'ト', U'ナ', U'ニ', U'ヌ', U'ネ', U'ノ', U'ハ', U'ヒ', U'フ', U'ヘ', U'ホ', U'マ',
    U'ミ', U'ム', U'メ', U'モ', U'ヤ', U'ユ', U'ヨ', U'ラ', U'リ', U'ル', U'レ', U'ロ', U'ワ', U'ン'};
constexpr std::u32string_view kVoicedBases = U"カキクケコサシスセソタチツテトハヒフヘホ";
constexpr std::u32string_view kSemiVoicedBases = U"ハヒフヘホ";
constexpr char32_t kHalfWidthFirstLetter = 0xFF66;
constexpr char32_t kHalfWidthLastLetter = 0xFF9D;
constexpr char32_t kHalfWidthVoicedMark = 0xFF9E;
constexpr char32_t kHalfWidthSemiVoicedMark = 0xFF9F;
constexpr char32_t kFullWidthOffset = 0xFEE0;
constexpr char32_t kKatakanaU = U'ウ';
constexpr char32_t kKatakanaVu = U'ヴ';

// Ill-formed bytes are carried as U+FFFD; a keyword is well-formed text.
std::u32string variant_code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::int32_t cp = encoding::next_code_point(text, pos);
    out.push_back(cp == encoding::kInvalidUtf8 ? char32_t{0xFFFD} : static_cast<char32_t>(cp));
  }
  return out;
}

std::string variant_text(std::u32string_view code_points) {
  std::string out;
  for (char32_t cp : code_points) encoding::append_utf8(out, cp);
  return out;
}

bool is_voiced_base(char32_t cp) { return kVoicedBases.find(cp) != std::u32string_view::npos; }
bool is_semi_voiced_base(char32_t cp) { return kSemiVoicedBases.find(cp) != std::u32string_view::npos; }

std::u32string fold_katakana_to_full_width(std::u32string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    if (cp < kHalfWidthFirstLetter || cp > kHalfWidthLastLetter) {
      out.push_back(cp);
      continue;
    }
    char32_t letter = kFullWidthKatakana[cp - kHalfWidthFirstLetter];
    const char32_t next = i + 1 < text.size() ? text[i + 1] : 0;
    if (next == kHalfWidthSemiVoicedMark && is_semi_voiced_base(letter)) {
      letter += 2;
      ++i;
    } else if (next == kHalfWidthVoicedMark && letter == kKatakanaU) {
      letter = kKatakanaVu;
      ++i;
    } else if (next == kHalfWidthVoicedMark && is_voiced_base(letter)) {
      letter += 1;
      ++i;
    }
    out.push_back(letter);
  }
  return out;
}

char32_t half_width_katakana_of(char32_t full) {
  const auto* found = std::find(kFullWidthKatakana.begin(), kFullWidthKatakana.end(), full);
  if (found == kFullWidthKatakana.end()) return 0;
  return kHalfWidthFirstLetter + static_cast<char32_t>(found - kFullWidthKatakana.begin());
}

std::u32string unfold_katakana_to_half_width(std::u32string_view text) {
  std::u32string out;
  for (char32_t cp : text) {
    if (cp == kKatakanaVu) {
      out.push_back(half_width_katakana_of(kKatakanaU));
      out.push_back(kHalfWidthVoicedMark);
    } else if (is_voiced_base(cp - 1)) {
      out.push_back(half_width_katakana_of(cp - 1));
      out.push_back(kHalfWidthVoicedMark);
    } else if (is_semi_voiced_base(cp - 2)) {
      out.push_back(half_width_katakana_of(cp - 2));
      out.push_back(kHalfWidthSemiVoicedMark);
    } else if (char32_t half = half_width_katakana_of(cp); half != 0) {
      out.push_back(half);
    } else {
      out.push_back(cp);
    }
  }
  return out;
}

bool is_full_width_alnum(char32_t cp) {
  return (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A);
}

bool is_ascii_alnum(char32_t cp) {
  return (cp >= U'0' && cp <= U'9') || (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z');
}

std::u32string fold_alnum_to_ascii(std::u32string_view text) {
  std::u32string out(text);
  for (auto& cp : out) {
    if (is_full_width_alnum(cp)) cp -= kFullWidthOffset;
  }
  return out;
}

// An ASCII letter put in the case asked for, then an ASCII digit or letter raised to full width.
char32_t raise_alnum(char32_t cp, bool upper) {
  if (upper && cp >= U'a' && cp <= U'z') cp -= 0x20;
  if (!upper && cp >= U'A' && cp <= U'Z') cp += 0x20;
  return is_ascii_alnum(cp) ? cp + kFullWidthOffset : cp;
}

std::u32string raise_alnum_to_full_width(std::u32string_view text, bool upper) {
  std::u32string out(text);
  for (auto& cp : out) cp = raise_alnum(cp, upper);
  return out;
}

// The spellings of a keyword of ASCII bytes alone, the usual case: no katakana and no
// full-width letter to fold, so the three forms are the keyword itself and only the two raised
// spellings are made, straight from its bytes.
std::vector<std::string> ascii_word_variants(std::string_view keyword) {
  std::vector<std::string> variants{std::string(keyword)};
  for (const bool upper : {false, true}) {
    std::string raised;
    raised.reserve(keyword.size() * 3);
    for (const char c : keyword) encoding::append_utf8(raised, raise_alnum(static_cast<unsigned char>(c), upper));
    if (std::find(variants.begin(), variants.end(), raised) == variants.end()) variants.push_back(std::move(raised));
  }
  return variants;
}

}  // namespace

std::vector<std::string> search_word_variants(std::string_view keyword) {
  if (encoding::is_ascii(keyword)) {
    return ascii_word_variants(keyword);
  }
  const std::u32string given = variant_code_points(keyword);
  const std::array<std::u32string, 3> forms = {given, fold_katakana_to_full_width(given),
                                               unfold_katakana_to_half_width(given)};
  std::vector<std::string> variants;
  for (const auto& form : forms) {
    const std::u32string ascii = fold_alnum_to_ascii(form);
    for (const auto& spelling :
         {ascii, raise_alnum_to_full_width(ascii, false), raise_alnum_to_full_width(ascii, true)}) {
      std::string text = variant_text(spelling);
      if (std::find(variants.begin(), variants.end(), text) == variants.end()) variants.push_back(std::move(text));
    }
  }
  return variants;
}

std::string escape_like_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string search_like_pattern(std::string_view spelling) { return "%" + escape_like_pattern(spelling) + "%"; }

}  // namespace korvane::shares
