#pragma once
// Source: the pull interface that every record reader reads through, over JSON text
// (TextSource) or an in-memory value (ValueSource), so both roads accept and refuse alike.
// It also keeps what a refusal needs: the failing path, the nesting depth and the first error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader/messages.hpp"
#include "base/json/reader/read_error.hpp"

namespace korvane::json {

enum class Token : std::uint8_t { object, array, string, number, boolean, null };

// A JSON number as the reader classes it: a non-negative integer that fits 64 bits unsigned,
// a negative integer down to -2^63, anything else (fraction, exponent, beyond those bounds,
// "-0") floating point.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, signed_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double floating_value = 0;
};

// Objects and arrays of declared values may nest this deep, the document's own record
// counting as the first level. Skipped values do not count.
inline constexpr std::size_t kMaxDepth = 127;

// Every call answers false once the reading has failed; error() then says why. The first
// failure is kept: reading stops there, so the innermost refusal is the one reported.
class Source {
 public:
  // Where a syntax refusal is placed: at the last byte read, or at the next one.
  enum class At : std::uint8_t { consumed, next };

  virtual ~Source() = default;

  // The kind of the next value (without consuming it).
  bool peek(Token& token);
  // Enters an object or array (one nesting level); the next value must be one.
  bool open_object();
  bool open_array();
  // The next key of the current object, or at_end once its `}` is consumed.
  bool next_key(std::string& key, bool& at_end);
  // Moves to the next element of the current array, or at_end once its `]` is consumed.
  bool next_element(bool& at_end);
  // The current array must end here: more elements are trailing characters.
  bool close_array();
  // The current object must end here: anything else is "expected value".
  bool close_object();
  bool read_string(std::string& out);
  bool read_number(Number& out);
  bool read_boolean(bool& out);
  bool read_null();
  // Checks the next value is well formed and drops it, at any depth.
  bool skip_value();
  // After the document only whitespace may follow.
  bool finish();

  // Refusals. A data refusal is placed at the last byte read; a syntax refusal at the next.
  bool fail_data(std::string message);
  bool fail_syntax(SyntaxCode code, At at = At::next);
  // Refuses the next value as "invalid type: <found>, expected <expected>". A scalar is read
  // first (its text is part of the message), an object or array is left where it is.
  bool fail_invalid_type(std::string_view expected);
  // Takes over a refusal met by another source reading values this one has buffered: its
  // class, message and path (below the current one), placed at the last byte read here.
  bool adopt_failure(const ReadError& inner);

  // The failing path: keys and array positions from the record to the value being read.
  void push_key(std::string_view key);
  void push_index(std::size_t index);
  void pop_segment();

  bool failed() const { return error_.has_value(); }
  const std::optional<ReadError>& error() const { return error_; }

 protected:
  bool fail_syntax_at(SyntaxCode code, At at) { return fail_syntax(code, at); }

  virtual bool do_peek(Token& token) = 0;
  virtual bool do_open(Token kind) = 0;
  virtual bool do_next_key(std::string& key, bool& at_end) = 0;
  virtual bool do_next_element(bool& at_end) = 0;
  virtual bool do_close_array() = 0;
  virtual bool do_close_object() = 0;
  virtual bool do_read_string(std::string& out) = 0;
  virtual bool do_read_number(Number& out) = 0;
  virtual bool do_read_boolean(bool& out) = 0;
  virtual bool do_read_null() = 0;
  virtual bool do_skip_value() = 0;
  virtual bool do_finish() = 0;
  virtual std::optional<Position> position(At at) const = 0;

 private:
  struct Segment {
    std::string key;
    std::size_t index = 0;
    bool is_index = false;
  };

  std::string path_text() const;
  bool record(ErrorClass kind, std::string message, std::optional<Position> where);
  bool open(Token kind);

  std::vector<Segment> path_;
  std::size_t depth_ = 0;
  std::optional<ReadError> error_;
};

}  // namespace korvane::json
