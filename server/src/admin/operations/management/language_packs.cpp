#include "admin/operations/management/language_packs.hpp"

#include <algorithm>
#include <cstdio>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include "ascii_case.hpp"
#include "protocol/language/known_entries.hpp"
#include "protocol/language/language_file.hpp"
#include "protocol/language/language_loader.hpp"

namespace korvane::admin_management {
namespace {

struct CachedPack {
  std::filesystem::file_time_type modified;
  std::uintmax_t length = 0;
  std::shared_ptr<const UiLanguagePack> pack;
};

struct PackCache {
  std::shared_mutex lock;
  std::unordered_map<std::string, CachedPack> packs;
};

PackCache& pack_cache() {
  static PackCache cache;
  return cache;
}

void forget(const std::string& code) {
  std::unique_lock guard(pack_cache().lock);
  pack_cache().packs.erase(code);
}

bool is_built_in(std::string_view code) {
  if (code.size() != 2) return false;
  const std::string folded = encoding::ascii_lowercase(code);
  return folded == "en" || folded == "ja";
}

const protocol_text::ProtocolTextMap& known_entries() {
  static const protocol_text::ProtocolTextMap known = protocol_language::collect_protocol_text_entries();
  return known;
}

void write_line(const LanguageDiagnostic& diagnostic, const std::string& line) {
  if (diagnostic) {
    diagnostic(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

class DataRootLocaleSource final : public admin_base_router::ConsoleLocaleSource {
 public:
  DataRootLocaleSource(std::filesystem::path data_root, std::function<std::optional<std::string>()> load_locale)
      : data_root_(std::move(data_root)), load_locale_(std::move(load_locale)) {}

  std::optional<std::string> load_ui_locale() override {
    if (!load_locale_) return std::nullopt;
    return load_locale_();
  }
  std::vector<std::string> custom_language_names() override { return list_ui_language_codes(data_root_); }
  std::optional<std::string> native_name(std::string_view language) override {
    const auto pack = load_ui_language_pack(data_root_, language);
    return language_native_name(language, pack.get());
  }
  std::optional<std::map<std::string, std::string>> console_texts(std::string_view language) override {
    const auto pack = load_ui_language_pack(data_root_, language);
    if (!pack) return std::nullopt;
    return pack->console_texts;
  }

 private:
  std::filesystem::path data_root_;
  std::function<std::optional<std::string>()> load_locale_;
};

}  // namespace

std::shared_ptr<const UiLanguagePack> load_ui_language_pack(const std::filesystem::path& data_root,
                                                            std::string_view code,
                                                            const LanguageDiagnostic& diagnostic) {
  return load_ui_language_pack(data_root, code, known_entries(), diagnostic);
}

std::shared_ptr<const UiLanguagePack> load_ui_language_pack(const std::filesystem::path& data_root,
                                                            std::string_view code,
                                                            const protocol_text::ProtocolTextMap& known,
                                                            const LanguageDiagnostic& diagnostic) {
  if (is_built_in(code) || !protocol_language::is_usable_language_name(code)) return nullptr;
  const std::string key(code);
  const auto path = protocol_language::language_file_path(data_root, code);
  if (!path) return nullptr;
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(*path, error);
  const auto length = error ? std::uintmax_t{0} : std::filesystem::file_size(*path, error);
  if (error) {
    forget(key);
    return nullptr;
  }
  {
    std::shared_lock guard(pack_cache().lock);
    const auto found = pack_cache().packs.find(key);
    if (found != pack_cache().packs.end() && found->second.modified == modified && found->second.length == length) {
      return found->second.pack;
    }
  }
  // The reader refuses a file over 1 MiB, one that is not UTF-8 and one it cannot read.
  auto outcome = protocol_language::read_protocol_language_file(data_root, code, known);
  const auto* loaded = std::get_if<protocol_language::LoadedLanguage>(&outcome);
  if (!loaded) {
    forget(key);
    return nullptr;
  }
  for (const auto& rejected : loaded->rejected) {
    if (rejected.section != protocol_language::MANAGEMENT_SECTION) continue;
    write_line(diagnostic, "KORVANE_UI_LANGUAGE_SKIPPED name=" + key + " variable=" + rejected.variable +
                               " reason=" + std::string(protocol_language::to_string(rejected.reason)));
  }
  if (loaded->accepted.empty()) {
    forget(key);
    return nullptr;
  }
  auto pack = std::make_shared<UiLanguagePack>();
  for (const auto& [entry, text] : loaded->accepted) {
    if (entry.first == protocol_language::MANAGEMENT_SECTION) pack->console_texts.emplace(entry.second, text);
  }
  std::shared_ptr<const UiLanguagePack> shared = std::move(pack);
  {
    std::unique_lock guard(pack_cache().lock);
    pack_cache().packs.insert_or_assign(key, CachedPack{modified, length, shared});
  }
  return shared;
}

std::optional<std::string> language_native_name(std::string_view code, const UiLanguagePack* pack) {
  if (is_built_in(code)) {
    const auto& catalogs = protocol_language::console_text_catalogs();
    const std::string lower = code[0] == 'E' || code[0] == 'e' ? "en" : "ja";
    const auto catalog = catalogs.find(lower);
    if (catalog == catalogs.end()) return std::nullopt;
    const auto found = catalog->second.find(std::string(kNativeNameKey));
    if (found == catalog->second.end()) return std::nullopt;
    return found->second;
  }
  if (!pack) return std::nullopt;
  const auto found = pack->console_texts.find(std::string(kNativeNameKey));
  if (found == pack->console_texts.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> list_ui_language_codes(const std::filesystem::path& data_root) {
  std::vector<std::string> codes = protocol_language::language_file_names(data_root);
  std::erase_if(codes, [](const std::string& code) { return is_built_in(code); });
  return codes;
}

std::shared_ptr<admin_base_router::ConsoleLocaleSource> data_root_locale_source(
    std::filesystem::path data_root, std::function<std::optional<std::string>()> load_locale) {
  return std::make_shared<DataRootLocaleSource>(std::move(data_root), std::move(load_locale));
}

}  // namespace korvane::admin_management
