// The one engine behind every record table: the object and array forms, presence rules,
// unknown keys, and the value kinds that the tables name.

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace korvane::json {

namespace {

// Every name the reader takes, an alias right after its key.
std::vector<std::string_view> declared_keys(const RecordSpec& declaration) {
  std::vector<std::string_view> keys;
  keys.reserve(declaration.fields.size());
  for (const Field& field : declaration.fields) {
    keys.push_back(field.key);
    if (!field.alias.empty()) keys.push_back(field.alias);
  }
  return keys;
}

bool is_written(const Field& field, const void* record) {
  switch (field.write_rule) {
    case WriteRule::always: return true;
    case WriteRule::omit_when_absent: return !field.absent(record);
    case WriteRule::omit_when_default: return field.is_default == nullptr || !field.is_default(record);
    case WriteRule::never: return false;
  }
  return true;
}

bool needs_element(Presence presence) {
  return presence == Presence::required || presence == Presence::optional;
}

bool read_object_form(Source& source, const RecordSpec& declaration, void* record) {
  if (!source.open_object()) return false;
  std::vector<bool> seen(declaration.fields.size(), false);
  std::string key;
  for (;;) {
    bool at_end = false;
    if (!source.next_key(key, at_end)) return false;
    if (at_end) break;
    const auto found = std::find_if(declaration.fields.begin(), declaration.fields.end(), [&](const Field& field) {
      return field.key == key || (!field.alias.empty() && field.alias == key);
    });
    if (found == declaration.fields.end()) {
      if (declaration.unknown_keys == UnknownKeys::skip) {
        if (!source.skip_value()) return false;
        continue;
      }
      source.push_key(key);
      return source.fail_data(unknown_field(key, declared_keys(declaration)));
    }
    const auto index = static_cast<std::size_t>(found - declaration.fields.begin());
    if (seen[index]) return source.fail_data(duplicate_field(found->key));
    seen[index] = true;
    source.push_key(key);
    if (!found->read(source, record)) return false;
    source.pop_segment();
  }
  for (std::size_t i = 0; i < declaration.fields.size(); ++i) {
    if (!seen[i] && declaration.fields[i].presence == Presence::required) {
      return source.fail_data(missing_field(declaration.fields[i].key));
    }
  }
  return true;
}

bool read_array_form(Source& source, const RecordSpec& declaration, void* record) {
  if (!source.open_array()) return false;
  bool ended = false;
  for (std::size_t i = 0; i < declaration.fields.size(); ++i) {
    if (!ended && !source.next_element(ended)) return false;
    if (ended) {
      // Keys with a default before this one have taken it already; this one needs its element.
      if (needs_element(declaration.fields[i].presence)) {
        return source.fail_data(
            invalid_length(i, struct_length_expectation(declaration.name, declaration.fields.size())));
      }
      continue;
    }
    source.push_index(i);
    if (!declaration.fields[i].read(source, record)) return false;
    source.pop_segment();
  }
  return ended || source.close_array();
}

}  // namespace

bool read_record(Source& source, const RecordSpec& declaration, void* record) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token == Token::object) return read_object_form(source, declaration, record);
  if (token == Token::array) return read_array_form(source, declaration, record);
  return source.fail_invalid_type(struct_expectation(declaration.name));
}

void write_record(Writer& writer, const RecordSpec& declaration, const void* record) {
  writer.begin_object();
  write_members(writer, declaration, record);
  writer.end_object();
}

void write_members(Writer& writer, const RecordSpec& declaration, const void* record) {
  std::vector<std::size_t> order(declaration.fields.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (declaration.key_order == KeyOrder::sorted) {
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return declaration.fields[a].key < declaration.fields[b].key;
    });
  }
  for (std::size_t index : order) {
    const Field& field = declaration.fields[index];
    if (!is_written(field, record)) continue;
    writer.key(field.key);
    field.write(writer, record);
  }
}

bool read_string_value(Source& source, std::string& out) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token != Token::string) return source.fail_invalid_type(kExpectString);
  return source.read_string(out);
}

bool read_boolean_value(Source& source, bool& out) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token != Token::boolean) return source.fail_invalid_type(kExpectBoolean);
  return source.read_boolean(out);
}

bool read_unsigned_value(Source& source, std::uint64_t max, std::string_view word,
                         std::uint64_t& out) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token != Token::number) return source.fail_invalid_type(word);
  Number number;
  if (!source.read_number(number)) return false;
  switch (number.kind) {
    case Number::Kind::unsigned_int:
      if (number.unsigned_value > max) {
        return source.fail_data(
            invalid_value_integer(std::to_string(number.unsigned_value), word));
      }
      out = number.unsigned_value;
      return true;
    case Number::Kind::signed_int:
      return source.fail_data(invalid_value_integer(std::to_string(number.signed_value), word));
    case Number::Kind::floating:
      break;
  }
  return source.fail_data(invalid_type(found_floating(number.floating_value), word));
}

bool read_i64_value(Source& source, std::int64_t& out) {
  static constexpr std::string_view kWord = "i64";
  Token token{};
  if (!source.peek(token)) return false;
  if (token != Token::number) return source.fail_invalid_type(kWord);
  Number number;
  if (!source.read_number(number)) return false;
  switch (number.kind) {
    case Number::Kind::unsigned_int:
      if (number.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return source.fail_data(
            invalid_value_integer(std::to_string(number.unsigned_value), kWord));
      }
      out = static_cast<std::int64_t>(number.unsigned_value);
      return true;
    case Number::Kind::signed_int:
      out = number.signed_value;
      return true;
    case Number::Kind::floating:
      break;
  }
  return source.fail_data(invalid_type(found_floating(number.floating_value), kWord));
}

bool read_variant(Source& source, std::span<const std::string_view> names, std::size_t& index) {
  auto find = [&](const std::string& name) {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return source.fail_data(unknown_variant(name, names));
    index = static_cast<std::size_t>(found - names.begin());
    return true;
  };
  Token token{};
  if (!source.peek(token)) return false;
  std::string name;
  if (token == Token::string) return source.read_string(name) && find(name);
  // Anything but a string or an object is malformed for an enum, not a wrong type.
  if (token != Token::object) return source.fail_syntax(SyntaxCode::expected_value);
  // {"variant": null}: one key naming the variant, with no content.
  if (!source.open_object()) return false;
  bool at_end = false;
  if (!source.next_key(name, at_end)) return false;
  if (at_end) return source.fail_syntax(SyntaxCode::expected_value, Source::At::consumed);
  if (!find(name)) return false;
  source.push_key(name);
  if (!source.peek(token)) return false;
  if (token != Token::null) return source.fail_invalid_type(kExpectUnit);
  if (!source.read_null()) return false;
  source.pop_segment();
  return source.close_object();
}

bool open_list(Source& source, std::string_view expectation) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token != Token::array) return source.fail_invalid_type(expectation);
  return source.open_array();
}

}  // namespace korvane::json
