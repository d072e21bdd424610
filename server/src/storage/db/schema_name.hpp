#pragma once
// SchemaName: the name of a table, index, trigger or pragma that is written into SQL text (pragma
// arguments cannot be bound). It can only be built at compile time from a literal of lower-case
// letters, digits and '_', so no outside text can ever reach such a statement.

#include <cstddef>
#include <string_view>

namespace korvane::db {

class SchemaName {
 public:
  template <std::size_t N>
  consteval SchemaName(const char (&text)[N])  // NOLINT(google-explicit-constructor)
      : text_(text, N - 1) {
    if (N < 2) throw "a schema name cannot be empty";
    for (char c : text_) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!allowed) throw "a schema name holds only a-z, 0-9 and '_'";
    }
  }

  constexpr std::string_view text() const { return text_; }
  friend constexpr bool operator==(SchemaName a, SchemaName b) { return a.text_ == b.text_; }

 private:
  std::string_view text_;
};

}  // namespace korvane::db
