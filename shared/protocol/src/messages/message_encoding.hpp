#pragma once
// The small engine behind the message encoders: a payload is a list of fields joined by single
// spaces, each written as it stands, in double quotes, by the wire-argument quoting rule, or as
// a decimal number. The fields are measured first, so a frame or message is written in one
// allocation of the exact size. Used by the encoders of this folder only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

class Field {
 public:
  // The text as it stands.
  static Field text(std::string_view text) { return Field(Form::Text, text); }
  // Between two double quotes; nothing inside is escaped.
  static Field quoted(std::string_view text) { return Field(Form::Quoted, text); }
  // By quote_wire_argument: "" when blank, quoted when it holds a space, else as it stands.
  static Field wire_argument(std::string_view text);
  static Field number(std::uint64_t value);
  static Field signed_number(std::int64_t value);
  static Field signed_number_128(__int128 value);
  static Field flag(bool value) { return Field(Form::Text, value ? "1" : "0"); }

  std::size_t size() const;
  // Writes the field at `out`, which has room for size() bytes; returns the end.
  char* write(char* out) const;

 private:
  enum class Form { Text, Quoted, Digits };
  Field(Form form, std::string_view text) : form_(form), text_(text) {}
  Field() = default;

  Form form_ = Form::Digits;
  std::string_view text_;
  char digits_[48];  // holds a number's digits (Digits form); only the first digit_count_ are read
  std::size_t digit_count_ = 0;
};

// The fields joined by single spaces (an empty field still has its separators).
std::string join_fields(std::initializer_list<Field> fields);
// The same, appended to a payload under construction.
void append_fields(FrameBuilder& builder, std::initializer_list<Field> fields);
// The payload size that join_fields writes.
std::size_t joined_size(std::initializer_list<Field> fields);

WireMessage fields_message(std::uint16_t type, std::initializer_list<Field> fields);
// One allocation: the header and the joined fields, written in place.
[[nodiscard]] std::expected<Bytes, FrameError> fields_frame(std::uint16_t type,
                                                            std::initializer_list<Field> fields,
                                                            std::size_t max_payload);

// A message or frame whose payload is a copy of the given bytes.
WireMessage bytes_message(std::uint16_t type, std::string_view payload);
[[nodiscard]] std::expected<Bytes, FrameError> bytes_frame(std::uint16_t type,
                                                           std::string_view payload,
                                                           std::size_t max_payload);

}  // namespace korvane::protocol
