#include "messages/message_encoding.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace korvane::protocol {

Field Field::wire_argument(std::string_view text) {
  const bool blank = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
  if (blank) return Field(Form::Text, "\"\"");
  if (text.find(' ') != std::string_view::npos) return quoted(text);
  return Field::text(text);
}

Field Field::number(std::uint64_t value) {
  Field field;
  const auto end = std::to_chars(field.digits_, field.digits_ + sizeof field.digits_, value).ptr;
  field.digit_count_ = static_cast<std::size_t>(end - field.digits_);
  return field;
}

Field Field::signed_number(std::int64_t value) {
  Field field;
  const auto end = std::to_chars(field.digits_, field.digits_ + sizeof field.digits_, value).ptr;
  field.digit_count_ = static_cast<std::size_t>(end - field.digits_);
  return field;
}

Field Field::signed_number_128(__int128 value) {
  // to_chars has no 128-bit overload in strict C++ mode: write the digits backwards.
  Field field;
  unsigned __int128 magnitude = value < 0 ? static_cast<unsigned __int128>(0) -
                                                static_cast<unsigned __int128>(value)
                                          : static_cast<unsigned __int128>(value);
  char reversed[48];
  std::size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) field.digits_[field.digit_count_++] = '-';
  while (n > 0) field.digits_[field.digit_count_++] = reversed[--n];
  return field;
}

std::size_t Field::size() const {
  switch (form_) {
    case Form::Text:
      return text_.size();
    case Form::Quoted:
      return text_.size() + 2;
    case Form::Digits:
      return digit_count_;
  }
  return 0;
}

char* Field::write(char* out) const {
  const auto put = [&](std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  switch (form_) {
    case Form::Text:
      put(text_);
      break;
    case Form::Quoted:
      *out++ = '"';
      put(text_);
      *out++ = '"';
      break;
    case Form::Digits:
      put(std::string_view(digits_, digit_count_));
      break;
  }
  return out;
}

std::size_t joined_size(std::initializer_list<Field> fields) {
  std::size_t total = fields.size() == 0 ? 0 : fields.size() - 1;
  for (const auto& field : fields) total += field.size();
  return total;
}

namespace {

// Writes the joined fields at `out`, which has room for joined_size(fields) bytes.
void write_joined(char* out, std::initializer_list<Field> fields) {
  bool first = true;
  for (const auto& field : fields) {
    if (!first) *out++ = ' ';
    first = false;
    out = field.write(out);
  }
}

}  // namespace

std::string join_fields(std::initializer_list<Field> fields) {
  const std::size_t size = joined_size(fields);
  std::string out;
  // The second argument of the callback is the capacity in libstdc++ 12, not `size`.
  out.resize_and_overwrite(size, [&](char* buffer, std::size_t) {
    write_joined(buffer, fields);
    return size;
  });
  return out;
}

void append_fields(FrameBuilder& builder, std::initializer_list<Field> fields) {
  write_joined(builder.extend(joined_size(fields)), fields);
}

WireMessage fields_message(std::uint16_t type, std::initializer_list<Field> fields) {
  FrameBuilder builder(joined_size(fields));
  append_fields(builder, fields);
  return std::move(builder).finish_message(type);
}

std::expected<Bytes, FrameError> fields_frame(std::uint16_t type,
                                                            std::initializer_list<Field> fields,
                                                            std::size_t max_payload) {
  FrameBuilder builder(joined_size(fields));
  append_fields(builder, fields);
  return std::move(builder).finish_frame(type, max_payload);
}

WireMessage bytes_message(std::uint16_t type, std::string_view payload) {
  return WireMessage{type, Bytes::copy_of(payload)};
}

std::expected<Bytes, FrameError> bytes_frame(std::uint16_t type, std::string_view payload,
                                             std::size_t max_payload) {
  return encode_frame_bytes(type, payload, max_payload);
}

}  // namespace korvane::protocol
