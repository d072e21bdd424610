#include "base/json/reader/value_source.hpp"

#include <boost/json/value.hpp>

namespace korvane::json {

const boost::json::value* ValueSource::take() {
  const boost::json::value* value = next_;
  next_ = nullptr;
  return value;
}

std::size_t ValueSource::level_size(const Level& level) const {
  if (level.container == nullptr) return members_->size();
  return level.container->is_object() ? level.container->get_object().size()
                                      : level.container->get_array().size();
}

bool ValueSource::do_peek(Token& token) {
  if (next_ == nullptr && members_ != nullptr && levels_.empty()) {
    token = Token::object;
    return true;
  }
  if (next_ == nullptr) return fail_syntax_at(SyntaxCode::eof_while_parsing_value, At::next);
  switch (next_->kind()) {
    case boost::json::kind::object: token = Token::object; break;
    case boost::json::kind::array: token = Token::array; break;
    case boost::json::kind::string: token = Token::string; break;
    case boost::json::kind::bool_: token = Token::boolean; break;
    case boost::json::kind::null: token = Token::null; break;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: token = Token::number; break;
  }
  return true;
}

bool ValueSource::do_open(Token kind) {
  if (next_ == nullptr && members_ != nullptr && levels_.empty()) {
    if (kind != Token::object) return fail_syntax_at(SyntaxCode::expected_value, At::next);
    levels_.push_back({nullptr, 0});
    return true;
  }
  Token token{};
  if (!do_peek(token)) return false;
  if (token != kind) return fail_syntax_at(SyntaxCode::expected_value, At::next);
  levels_.push_back({take(), 0});
  return true;
}

bool ValueSource::do_next_key(std::string& key, bool& at_end) {
  Level& level = levels_.back();
  if (level.index >= level_size(level)) {
    levels_.pop_back();
    at_end = true;
    return true;
  }
  const std::size_t index = level.index++;
  if (level.container == nullptr) {
    const auto& [name, value] = (*members_)[index];
    key = name;
    next_ = &value;
  } else {
    const boost::json::key_value_pair& member = *(level.container->get_object().begin() + index);
    key.assign(member.key().data(), member.key().size());
    next_ = &member.value();
  }
  at_end = false;
  return true;
}

bool ValueSource::do_next_element(bool& at_end) {
  Level& level = levels_.back();
  const boost::json::array& array = level.container->get_array();
  if (level.index >= array.size()) {
    levels_.pop_back();
    at_end = true;
    return true;
  }
  next_ = &array[level.index++];
  at_end = false;
  return true;
}

bool ValueSource::do_close_array() {
  const Level& level = levels_.back();
  if (level.index < level.container->get_array().size()) {
    return fail_syntax_at(SyntaxCode::trailing_characters, At::next);
  }
  levels_.pop_back();
  return true;
}

bool ValueSource::do_close_object() {
  const Level& level = levels_.back();
  if (level.index < level_size(level)) {
    return fail_syntax_at(SyntaxCode::expected_value, At::next);
  }
  levels_.pop_back();
  return true;
}

bool ValueSource::do_read_string(std::string& out) {
  if (next_ == nullptr || !next_->is_string()) {
    return fail_syntax_at(SyntaxCode::expected_double_quote, At::next);
  }
  const boost::json::string& text = take()->get_string();
  out.assign(text.data(), text.size());
  return true;
}

bool ValueSource::do_read_number(Number& out) {
  if (next_ == nullptr) return fail_syntax_at(SyntaxCode::expected_value, At::next);
  const boost::json::value& value = *next_;
  if (value.is_int64()) {
    const std::int64_t n = value.get_int64();
    out = n >= 0 ? Number{Number::Kind::unsigned_int, static_cast<std::uint64_t>(n), 0, 0}
                 : Number{Number::Kind::signed_int, 0, n, 0};
  } else if (value.is_uint64()) {
    out = Number{Number::Kind::unsigned_int, value.get_uint64(), 0, 0};
  } else if (value.is_double()) {
    out = Number{Number::Kind::floating, 0, 0, value.get_double()};
  } else {
    return fail_syntax_at(SyntaxCode::expected_value, At::next);
  }
  take();
  return true;
}

bool ValueSource::do_read_boolean(bool& out) {
  if (next_ == nullptr || !next_->is_bool()) return fail_syntax_at(SyntaxCode::expected_value, At::next);
  out = take()->get_bool();
  return true;
}

bool ValueSource::do_read_null() {
  if (next_ == nullptr || !next_->is_null()) return fail_syntax_at(SyntaxCode::expected_value, At::next);
  take();
  return true;
}

bool ValueSource::do_skip_value() {
  if (next_ == nullptr) return fail_syntax_at(SyntaxCode::eof_while_parsing_value, At::next);
  take();
  return true;
}

bool ValueSource::do_finish() { return true; }

}  // namespace korvane::json
