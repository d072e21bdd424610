#pragma once
// Which language the server's own texts use, and those texts. The process locale is a stored
// override (set when the console's UI locale is loaded or saved; only "ja", "en" or a loaded
// pack's code is taken) or else the environment (LC_ALL, LC_MESSAGES, LANG), which gives "ja"
// or "en". Loaded UI language packs sit in one registry by exact code; a pack shares its
// catalog, so a copy stays valid after it is replaced. A text is looked up in the locale's
// built-in catalog, then its pack, then English, filled only when its placeholders are exactly
// the given ones, and falls back to English and then to the key's name: the lookup never fails.
// Both process-wide values are behind their own reader-writer lock, never held together.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::ui_language {

enum class UiTextKey : std::uint8_t {
  TrayTooltip,
  TrayTooltipRelease,
  TrayUpdateTitle,
  TrayUpdateBody,
  TrayDynvaleHaltTitle,
  TrayDynvaleHaltBadAuth,
  TrayDynvaleHaltAbuse,
  TrayDynvaleHaltNoHost,
  TrayOpenAdmin,
  TrayExit,
  TrayExitHeading,
  TrayExitDetail,
  TrayAlreadyRunning,
  TrayAbnormalExit,
  StartupCauseLock,
  StartupCauseDataRoot,
  StartupCauseAdminBind,
  ProtocolLanguageTemplateHeader,
  SettingsSectionConnection,
  SettingsDynvaleLinkUpdateNow,
  LocaleNativeName,
};
inline constexpr std::size_t kUiTextKeyCount = 21;

// "tray.tooltip" ... "locale.nativeName".
std::string_view ui_text_key_name(UiTextKey key);

// A loaded language: its texts by key name, shared by every copy.
struct UiLanguagePack {
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> catalog;
};

// The locale of the server's own texts: the override when one is set, else the environment's.
std::string detect_process_locale();
// The environment part alone, over a reader of variables (none: unset or not UTF-8).
std::string locale_from_environment(const std::function<std::optional<std::string>(const char*)>& variable);

// Sets the override to "ja", "en" or the code of a registered pack; any other code is ignored.
void set_process_locale(std::string_view code);

// With a pack, registers it under the code (replacing one there); without, removes the code.
void register_ui_language(std::string_view code, std::optional<UiLanguagePack> pack);
std::optional<UiLanguagePack> find_ui_language(std::string_view code);

// The key's text: the built-in catalog of "en" or "ja", then the pack registered under the
// code, then the built-in English one.
std::optional<std::string> lookup_ui_text(std::string_view locale, UiTextKey key);

using Placeholders = std::vector<std::pair<std::string, std::string>>;

// The text with each "{name}" replaced, when the distinct names it holds are exactly the given
// (distinct) names; none otherwise. A name is one or more ASCII letters, digits, '_', '-' or '.'.
std::optional<std::string> check_template_placeholders(std::string_view text, const Placeholders& placeholders);

// The key's text in the locale, filled; else in English; else the key's name.
std::string localized_ui_text(std::string_view locale, UiTextKey key, const Placeholders& placeholders);

}  // namespace korvane::ui_language
