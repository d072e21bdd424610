#pragma once
// The console's language packs: "<data root>/languages/<code>.lng" files that add interface
// languages beside the built-in English and Japanese. A pack is read once and kept in one
// process-wide cache until its file's modification time or length changes; entries of the
// "Management" section that the built-in console catalog does not know, or whose placeholders
// differ from the built-in text's, are skipped with one diagnostic line each. The code is
// checked before any path is formed, and a file over 1 MiB is refused. Blocking (file reads, never
// under the cache lock); any thread.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/base_router/base_router.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::admin_management {

inline constexpr std::string_view kNativeNameKey = "locale.nativeName";

// The accepted entries of one pack: the console's texts (section "Management") by key.
struct UiLanguagePack {
  std::map<std::string, std::string> console_texts;
};

using LanguageDiagnostic = std::function<void(std::string_view line)>;

// None for "en" and "ja" (any case: built in), a code that is not 1 to 64 ASCII letters, digits,
// "-" or "_", a missing or unreadable file, and a file with no usable entry.
std::shared_ptr<const UiLanguagePack> load_ui_language_pack(const std::filesystem::path& data_root,
                                                            std::string_view code,
                                                            const LanguageDiagnostic& diagnostic = {});
// The same against given known entries (the built-in catalogs' by default).
std::shared_ptr<const UiLanguagePack> load_ui_language_pack(const std::filesystem::path& data_root,
                                                            std::string_view code,
                                                            const protocol_text::ProtocolTextMap& known,
                                                            const LanguageDiagnostic& diagnostic);

// The language's own name: from the built-in catalog for "en" and "ja", else from the pack.
std::optional<std::string> language_native_name(std::string_view code, const UiLanguagePack* pack);

// The codes of the packs in the languages folder (files ending in ".lng" with a usable code),
// sorted; empty when the folder cannot be read.
std::vector<std::string> list_ui_language_codes(const std::filesystem::path& data_root);

// What the console's status document reads of the languages under a data root. The stored UI
// locale is read through `load_locale` (none: no stored choice).
std::shared_ptr<admin_base_router::ConsoleLocaleSource> data_root_locale_source(
    std::filesystem::path data_root, std::function<std::optional<std::string>()> load_locale = {});

}  // namespace korvane::admin_management
