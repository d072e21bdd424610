#pragma once
// The protocol text catalog: the built-in English and Japanese text of every key, the
// operator's stored-text table that replaces them, lookup and rendering. Any code may call it
// from any thread; lookups never allocate and the texts they return live as long as the process.

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

// The built-in text of a key in a locale.
std::string_view protocol_text_catalog(Key key, ProtocolLocale locale);

// The key's name ("POINT_BALANCE_LINE", ...), the variable of a language file.
std::string_view protocol_text_key_name(Key key);

// The key's group name ("Main", ...), the section of a language file.
std::string_view protocol_text_group(Key key);
Group protocol_text_group_of(Key key);

// The stored text of the key when the current table holds one (whatever the locale),
// otherwise the built-in text.
std::string_view lookup_protocol_text(Key key, ProtocolLocale locale);

// One value for a "{name}" slot.
struct NamedArgument {
  std::string_view name;
  std::string_view value;
};

// The distinct placeholder names of a text, in byte order.
std::vector<std::string> protocol_text_placeholders(std::string_view text);

// The text with every placeholder replaced; none unless the argument names are exactly the
// text's placeholder names, each given once.
std::optional<std::string> fill_protocol_text(std::string_view text,
                                              std::span<const NamedArgument> arguments);
std::optional<std::string> fill_protocol_text(std::string_view text,
                                              std::initializer_list<NamedArgument> arguments);

// The looked-up text filled with the arguments; falls back to the built-in text when the
// stored text does not fit them, and to the raw built-in text when neither does. Never fails.
std::string render_protocol_text(Key key, ProtocolLocale locale,
                                 std::span<const NamedArgument> arguments);
std::string render_protocol_text(Key key, ProtocolLocale locale,
                                 std::initializer_list<NamedArgument> arguments);

// (section, variable) of a language-file entry; compared bytewise, section first.
using EntryName = std::pair<std::string, std::string>;
using ProtocolTextMap = std::map<EntryName, std::string>;

// Texts installed from a protocol language file: one optional text per key slot. Never
// changed once installed.
struct StoredTextTable {
  std::vector<std::optional<std::string>> slots;
};

// Builds a table from the replacements whose (group, key name) name a key, makes it current
// and answers how many keys received a text. Other entries are ignored.
std::size_t install_protocol_texts(const ProtocolTextMap& replacements);

// Makes the table current, or none (nullptr): every lookup then answers the built-in texts.
// A replaced table is kept for the life of the process, so texts already handed out stay valid.
void swap_protocol_text_table(std::unique_ptr<StoredTextTable> table);

}  // namespace korvane::protocol_text
