#include "base/json/tagged_union.hpp"

#include <algorithm>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "base/json/reader/value_source.hpp"
#include "base/json/value_tree.hpp"

namespace korvane::json {

namespace {

bool read_word(Source& source, const TaggedUnionSpec& declaration, std::size_t& index) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token != Token::string) return source.fail_invalid_type(kExpectVariantIdentifier);
  std::string word;
  if (!source.read_string(word)) return false;
  const auto found = std::find(declaration.words.begin(), declaration.words.end(), word);
  if (found == declaration.words.end()) return source.fail_data(unknown_variant(word, declaration.words));
  index = static_cast<std::size_t>(found - declaration.words.begin());
  return true;
}

// The members are known only once the tag is: they are read into a tree first, then read as
// the variant's record from it; a refusal there is placed where this reading stands.
bool read_content(Source& source, Source& buffered, void* out, std::size_t index,
                  SelectVariant select) {
  void* content = nullptr;
  const RecordSpec* content_spec = select(index, out, &content);
  if (content_spec == nullptr) return true;
  if (read_record(buffered, *content_spec, content)) return true;
  return source.adopt_failure(*buffered.error());
}

bool read_object_form(Source& source, const TaggedUnionSpec& declaration, void* out,
                      SelectVariant select) {
  if (!source.open_object()) return false;
  std::optional<std::size_t> index;
  MemberList members;
  std::string key;
  for (;;) {
    bool at_end = false;
    if (!source.next_key(key, at_end)) return false;
    if (at_end) break;
    source.push_key(key);
    if (key == declaration.tag) {
      if (index) return source.fail_data(duplicate_field(declaration.tag));
      std::size_t word = 0;
      if (!read_word(source, declaration, word)) return false;
      index = word;
    } else {
      boost::json::value value;
      if (!read_value_tree(source, value)) return false;
      members.emplace_back(key, std::move(value));
    }
    source.pop_segment();
  }
  if (!index) return source.fail_data(missing_field(declaration.tag));
  ValueSource buffered(members);
  return read_content(source, buffered, out, *index, select);
}

bool read_array_form(Source& source, const TaggedUnionSpec& declaration, void* out,
                     SelectVariant select) {
  if (!source.open_array()) return false;
  bool at_end = false;
  if (!source.next_element(at_end)) return false;
  if (at_end) return source.fail_data(invalid_length(0, tagged_union_expectation(declaration.name)));
  source.push_index(0);
  std::size_t index = 0;
  if (!read_word(source, declaration, index)) return false;
  source.pop_segment();
  boost::json::value rest(boost::json::array{});
  for (;;) {
    if (!source.next_element(at_end)) return false;
    if (at_end) break;
    boost::json::value element;
    if (!read_value_tree(source, element)) return false;
    rest.get_array().push_back(std::move(element));
  }
  ValueSource buffered(rest);
  return read_content(source, buffered, out, index, select);
}

}  // namespace

bool read_tagged_union(Source& source, const TaggedUnionSpec& declaration, void* out,
                       SelectVariant select) {
  Token token{};
  if (!source.peek(token)) return false;
  if (token == Token::object) return read_object_form(source, declaration, out, select);
  if (token == Token::array) return read_array_form(source, declaration, out, select);
  return source.fail_invalid_type(tagged_union_expectation(declaration.name));
}

void write_tagged_union(Writer& writer, const TaggedUnionSpec& declaration, std::size_t index,
                        const RecordSpec* content_spec, const void* content) {
  writer.begin_object();
  writer.key(declaration.tag);
  writer.string(declaration.words[index]);
  if (content_spec != nullptr) write_members(writer, *content_spec, content);
  writer.end_object();
}

}  // namespace korvane::json
