#include "shares/filename_blocklist/filename_blocklist.hpp"

#include <stdexcept>

#include "cp932.hpp"

namespace korvane::filename_blocklist {

namespace {

// A lead byte with at least one byte after it starts a two-byte character; the byte after it
// belongs to that character whatever its value.
std::size_t character_length(std::string_view bytes, std::size_t at) {
  const auto byte = static_cast<unsigned char>(bytes[at]);
  const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  return lead && bytes.size() - at >= 2 ? 2 : 1;
}

}  // namespace

std::optional<FilenameBlockRule> encode_filename_rule_text(std::string_view text) {
  auto bytes = encoding::encode_cp932_text(text);
  if (!bytes) return std::nullopt;
  return FilenameBlockRule{std::string(text), std::move(*bytes)};
}

std::string_view filename_base_name(std::string_view name) {
  std::size_t start = 0;
  bool after_two_byte = false;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = character_length(name, at);
    if (length == 1 && (name[at] == '/' || (name[at] == '\\' && !after_two_byte))) start = at + 1;
    after_two_byte = length == 2;
    at += length;
  }
  return name.substr(start);
}

bool filename_matches_rule(std::string_view rule_bytes, std::string_view name) {
  const auto base = filename_base_name(name);
  if (rule_bytes.empty()) return false;
  for (std::size_t at = 0; at + rule_bytes.size() <= base.size(); at += character_length(base, at)) {
    if (base.compare(at, rule_bytes.size(), rule_bytes) == 0) return true;
  }
  return false;
}

FilenameBlockList::FilenameBlockList() : FilenameBlockList(std::vector<FilenameBlockRule>{}) {}

FilenameBlockList::FilenameBlockList(std::vector<FilenameBlockRule> rules)
    : state_(std::make_shared<State>(std::make_shared<const FilenameBlockRules>(FilenameBlockRules{std::move(rules), 1}))) {}

FilenameBlockList::FilenameBlockList(db::MainDatabase database, std::vector<FilenameBlockRule> rules)
    : FilenameBlockList(std::move(rules)) {
  state_->database.emplace(std::move(database));
}

bool FilenameBlockList::install(std::shared_ptr<const FilenameBlockRules> rules) const {
  return state_->rules
      .with([&](std::shared_ptr<const FilenameBlockRules>& held) { held = std::move(rules); })
      .has_value();
}

std::shared_ptr<const FilenameBlockRules> FilenameBlockList::snapshot() const {
  auto taken = state_->rules.with([](const std::shared_ptr<const FilenameBlockRules>& held) { return held; });
  return taken ? *taken : nullptr;
}

void FilenameBlockList::poison_for_test() {
  try {
    (void)state_->rules.with([](auto&) -> int { throw std::runtime_error("poison"); });
  } catch (const std::runtime_error&) {
  }
}

const FilenameBlockRule* first_blocking_rule(const FilenameBlockRules& rules, std::string_view name) {
  for (const auto& rule : rules.rules) {
    if (filename_matches_rule(rule.bytes, name)) return &rule;
  }
  return nullptr;
}

}  // namespace korvane::filename_blocklist
