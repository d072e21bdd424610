#pragma once
// Writer: the server's JSON writer. Compact by default (no whitespace anywhere) or pretty (one
// member per line, two spaces per level). Numbers in shortest round-trip form, a non-finite
// number as null, strings escaped the one way the stored formats use; a string that is not
// valid UTF-8 fails the whole text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::json {

enum class WriteError : std::uint8_t { invalid_utf8 };
std::string_view message(WriteError error);

enum class Style : std::uint8_t { compact, pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The member name; the member's value follows with the next call.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void unsigned_int(std::uint64_t value);
  void signed_int(std::int64_t value);
  void floating(double value);
  // A value that is already JSON text, written as it is.
  void raw(std::string_view json);

  // Room for `bytes` of text, for a caller that knows about how long its text will be.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  // The text written, or why it cannot be JSON.
  [[nodiscard]] std::expected<std::string, WriteError> finish();

 private:
  void before_value();
  void newline_and_indent();
  void open(char bracket);
  void close(char bracket);

  Style style_;
  std::string out_;
  std::vector<bool> empty_;  // per open level: nothing written in it yet
  bool after_key_ = false;
  bool invalid_utf8_ = false;
};

// Appends `text` as a JSON string: `"` and `\` escaped, \b \t \n \f \r, \u00xx (lower-case hex)
// for the other controls below 0x20; everything else, DEL and "/" included, as it is. Answers
// false (leaving `out` partly written) when the text is not valid UTF-8.
bool append_string(std::string& out, std::string_view text);

// Appends `value` in decimal, as Writer::unsigned_int writes it.
void append_unsigned(std::string& out, std::uint64_t value);

// One member of the object being written: its key, then the value; an empty optional as null.
void write_text(Writer& writer, std::string_view key, std::string_view value);
void write_bool(Writer& writer, std::string_view key, bool value);
void write_number(Writer& writer, std::string_view key, std::uint64_t value);
void write_texts(Writer& writer, std::string_view key, const std::vector<std::string>& values);
void write_optional_text(Writer& writer, std::string_view key, const std::optional<std::string>& value);
void write_optional_number(Writer& writer, std::string_view key, const std::optional<std::uint64_t>& value);

}  // namespace korvane::json
