// Placeholder scanning, filling and rendering of catalog texts.

#include <algorithm>

#include "protocol/text/catalog.hpp"

namespace korvane::protocol_text {
namespace {

// Walks a text as plain runs and "{name}" placeholders. A "{" pairs with the first "}" after
// it; an empty name or a name holding "{" makes the pair plain text, and a "{" with no later
// "}" leaves the rest plain. There is no escape for a literal brace.
template <typename OnPlain, typename OnPlaceholder>
void scan_text(std::string_view text, OnPlain on_plain, OnPlaceholder on_placeholder) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty() || name.find('{') != std::string_view::npos) {
      on_plain(text.substr(pos, close + 1 - pos));
    } else {
      on_plain(text.substr(pos, open - pos));
      on_placeholder(name);
    }
    pos = close + 1;
  }
  if (pos < text.size()) on_plain(text.substr(pos));
}

const NamedArgument* find_argument(std::span<const NamedArgument> arguments,
                                   std::string_view name) {
  const auto found = std::find_if(arguments.begin(), arguments.end(),
                                  [&](const NamedArgument& a) { return a.name == name; });
  return found == arguments.end() ? nullptr : &*found;
}

}  // namespace

std::vector<std::string> protocol_text_placeholders(std::string_view text) {
  std::vector<std::string> names;
  scan_text(
      text, [](std::string_view) {},
      [&](std::string_view name) {
        const auto at = std::lower_bound(names.begin(), names.end(), name);
        if (at == names.end() || *at != name) names.emplace(at, name);
      });
  return names;
}

std::optional<std::string> fill_protocol_text(std::string_view text,
                                              std::span<const NamedArgument> arguments) {
  const std::vector<std::string> placeholders = protocol_text_placeholders(text);
  if (arguments.size() != placeholders.size()) return std::nullopt;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    for (std::size_t j = i + 1; j < arguments.size(); ++j) {
      if (arguments[i].name == arguments[j].name) return std::nullopt;
    }
  }
  for (const std::string& name : placeholders) {
    if (find_argument(arguments, name) == nullptr) return std::nullopt;
  }
  std::string out;
  out.reserve(text.size());
  scan_text(
      text, [&](std::string_view plain) { out += plain; },
      [&](std::string_view name) { out += find_argument(arguments, name)->value; });
  return out;
}

std::optional<std::string> fill_protocol_text(std::string_view text,
                                              std::initializer_list<NamedArgument> arguments) {
  return fill_protocol_text(text,
                            std::span<const NamedArgument>(arguments.begin(), arguments.size()));
}

std::string render_protocol_text(Key key, ProtocolLocale locale,
                                 std::span<const NamedArgument> arguments) {
  if (auto filled = fill_protocol_text(lookup_protocol_text(key, locale), arguments)) {
    return std::move(*filled);
  }
  const std::string_view built_in = protocol_text_catalog(key, locale);
  if (auto filled = fill_protocol_text(built_in, arguments)) return std::move(*filled);
  return std::string(built_in);
}

std::string render_protocol_text(Key key, ProtocolLocale locale,
                                 std::initializer_list<NamedArgument> arguments) {
  return render_protocol_text(key, locale,
                              std::span<const NamedArgument>(arguments.begin(), arguments.size()));
}

}  // namespace korvane::protocol_text
