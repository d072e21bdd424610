#pragma once
// TextSource: the pull reader over JSON text. Strict RFC 8259 syntax and UTF-8, escapes decoded
// (surrogate pairs joined, \u0000 kept), the reader's own syntax messages and line and column
// positions; skipped values are checked without recursion, at any depth.

#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader/source.hpp"

namespace korvane::json {

class TextSource final : public Source {
 public:
  // The text must outlive the source.
  explicit TextSource(std::string_view text) : text_(text) {}

 protected:
  bool do_peek(Token& token) override;
  bool do_open(Token kind) override;
  bool do_next_key(std::string& key, bool& at_end) override;
  bool do_next_element(bool& at_end) override;
  bool do_close_array() override;
  bool do_close_object() override;
  bool do_read_string(std::string& out) override;
  bool do_read_number(Number& out) override;
  bool do_read_boolean(bool& out) override;
  bool do_read_null() override;
  bool do_skip_value() override;
  bool do_finish() override;
  std::optional<Position> position(At at) const override;

 private:
  bool at_end_of_text() const { return index_ >= text_.size(); }
  char next_byte() const { return text_[index_]; }
  void skip_whitespace();
  // Consumes the `:` owed after a key, once the value is first touched: a refused key is
  // reported before the colon is looked at.
  bool take_colon();
  // Skips whitespace before a value; EOF is "EOF while parsing a value".
  bool start_value();
  // `out` may be null to check the string without keeping it.
  bool scan_string(std::string* out);
  bool scan_utf8_sequence(std::string* out);
  bool scan_hex4(unsigned& value);
  bool scan_number(Number* out);
  bool scan_ident(std::string_view rest);
  bool fail(SyntaxCode code, At at) { return fail_syntax_at(code, at); }

  std::string_view text_;
  std::size_t index_ = 0;  // bytes consumed
  bool colon_owed_ = false;
  std::vector<bool> first_;  // per open declared level: no element read yet
};

}  // namespace korvane::json
