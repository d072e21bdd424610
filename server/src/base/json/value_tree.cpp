#include "base/json/value_tree.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/json/reader/text_source.hpp"
#include "base/json/reader/value_source.hpp"

namespace korvane::json {

// Recursion is bounded by the source's nesting limit.
bool read_value_tree(Source& source, boost::json::value& out) {
  Token token{};
  if (!source.peek(token)) return false;
  switch (token) {
    case Token::object: {
      if (!source.open_object()) return false;
      boost::json::object& object = out.emplace_object();
      std::string key;
      for (;;) {
        bool at_end = false;
        if (!source.next_key(key, at_end)) return false;
        if (at_end) return true;
        boost::json::value member;
        if (!read_value_tree(source, member)) return false;
        object.insert_or_assign(key, std::move(member));
      }
    }
    case Token::array: {
      if (!source.open_array()) return false;
      boost::json::array& array = out.emplace_array();
      for (;;) {
        bool at_end = false;
        if (!source.next_element(at_end)) return false;
        if (at_end) return true;
        boost::json::value element;
        if (!read_value_tree(source, element)) return false;
        array.push_back(std::move(element));
      }
    }
    case Token::string: {
      std::string text;
      if (!source.read_string(text)) return false;
      out = boost::json::string(text);
      return true;
    }
    case Token::number: {
      Number number;
      if (!source.read_number(number)) return false;
      switch (number.kind) {
        case Number::Kind::unsigned_int:
          if (number.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(number.unsigned_value);
          } else {
            out = number.unsigned_value;
          }
          return true;
        case Number::Kind::signed_int: out = number.signed_value; return true;
        case Number::Kind::floating: out = number.floating_value; return true;
      }
      return true;
    }
    case Token::boolean: {
      bool value = false;
      if (!source.read_boolean(value)) return false;
      out = value;
      return true;
    }
    case Token::null:
      out = nullptr;
      return source.read_null();
  }
  return true;
}

namespace {

void write(Writer& writer, const boost::json::value& value, bool sorted);

void write_object(Writer& writer, const boost::json::object& object, bool sorted) {
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  if (sorted) {
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
      return std::string_view(a->key()) < std::string_view(b->key());
    });
  }
  writer.begin_object();
  for (const auto* member : members) {
    writer.key(member->key());
    write(writer, member->value(), sorted);
  }
  writer.end_object();
}

void write(Writer& writer, const boost::json::value& value, bool sorted) {
  switch (value.kind()) {
    case boost::json::kind::object:
      write_object(writer, value.get_object(), sorted);
      return;
    case boost::json::kind::array:
      writer.begin_array();
      for (const auto& element : value.get_array()) write(writer, element, sorted);
      writer.end_array();
      return;
    case boost::json::kind::string: writer.string(value.get_string()); return;
    case boost::json::kind::int64: writer.signed_int(value.get_int64()); return;
    case boost::json::kind::uint64: writer.unsigned_int(value.get_uint64()); return;
    case boost::json::kind::double_: writer.floating(value.get_double()); return;
    case boost::json::kind::bool_: writer.boolean(value.get_bool()); return;
    case boost::json::kind::null: writer.null(); return;
  }
}

}  // namespace

std::expected<boost::json::value, ReadError> parse_to_value(std::string_view text) {
  TextSource source(text);
  boost::json::value value;
  if (read_value_tree(source, value) && source.finish()) return value;
  return std::unexpected(*source.error());
}

std::expected<void, ReadError> read_value(const boost::json::value& value,
                                          const RecordSpec& declaration, void* record) {
  ValueSource source(value);
  if (read_record(source, declaration, record)) return {};
  return std::unexpected(*source.error());
}

std::expected<std::string, WriteError> write_value(const boost::json::value& value, Style style) {
  Writer writer(style);
  write(writer, value, false);
  return writer.finish();
}

std::expected<std::string, WriteError> write_sorted(const boost::json::value& value) {
  Writer writer;
  write(writer, value, true);
  return writer.finish();
}

std::expected<std::string, WriteError> write_sorted(const boost::json::object& object) {
  Writer writer;
  write_object(writer, object, true);
  return writer.finish();
}

}  // namespace korvane::json
