#include "state/observability/ui_language/ui_language.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "ascii_case.hpp"
#include "base/console_files/ui_text_key_names.hpp"
#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::ui_language {
namespace {

constexpr const auto& kKeyNames = console_files::kUiTextKeyNames;
static_assert(kKeyNames.size() == kUiTextKeyCount);

using Catalog = std::array<std::string_view, kUiTextKeyCount>;

// The built-in texts, in key order.
constexpr Catalog kEnglish = {
    "Korvane Server",
    "Korvane Server {version}",
    "Update available",
    "Korvane Server {version} is available.",
    "Dynvale updates stopped",
    "Dynvale refused the account. Sign in again from the admin console.",
    "Dynvale stopped the updates of this account for abuse.",
    "The host name is no longer registered at Dynvale.",
    "Open the admin console",
    "Exit",
    "Stop Korvane Server?",
    "Connected users will be disconnected.",
    "Korvane Server is already running.",
    "Korvane Server stopped unexpectedly.",
    "Another server is using the data folder.",
    "The data folder cannot be used.",
    "The admin console's address is in use.",
    "# Protocol language template ({count} texts). Save it as {slot}.{extension} in the {directory} folder.",
    "Connection",
    "Update now",
    "English",
};

constexpr Catalog kJapanese = {
    "Korvane Server",
    "Korvane Server {version}",
    "更新があります",
    "Korvane Server {version} が公開されています。",
    "Dynvale の更新が停止しました",
    "Dynvale がアカウントを拒否しました。管理コンソールからもう一度サインインしてください。",
    "不正利用のため、Dynvale がこのアカウントの更新を停止しました。",
    "ホスト名が Dynvale に登録されていません。",
    "管理コンソールを開く",
    "終了",
    "Korvane Server を停止しますか?",
    "接続中のユーザーは切断されます。",
    "Korvane Server はすでに起動しています。",
    "Korvane Server が予期せず停止しました。",
    "別のサーバーがデータフォルダーを使用しています。",
    "データフォルダーを使用できません。",
    "管理コンソールのアドレスが使用中です。",
    "# プロトコル言語テンプレート({count} 件)。{directory} フォルダーに {slot}.{extension} として保存してください。",
    "接続",
    "今すぐ更新",
    "日本語",
};

struct ProcessLocale {
  std::shared_mutex lock;
  std::optional<std::string> override_code;
};

struct Registry {
  std::shared_mutex lock;
  std::map<std::string, UiLanguagePack, std::less<>> packs;
};

// Both live for the whole process (never destroyed, so no exit-time order matters).
ProcessLocale& process_locale() {
  static auto* locale = new ProcessLocale;
  return *locale;
}

Registry& registry() {
  static auto* packs = new Registry;
  return *packs;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!encoding::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Each "{name}" of the text: the position of its '{' and the name.
std::vector<std::pair<std::size_t, std::string_view>> placeholders_in(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string_view>> found;
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (end > at + 1 && end < text.size() && text[end] == '}') found.emplace_back(at, text.substr(at + 1, end - at - 1));
  }
  return found;
}

std::optional<std::string> filled(std::optional<std::string> text, const Placeholders& placeholders) {
  if (!text) return std::nullopt;
  return check_template_placeholders(*text, placeholders);
}

}  // namespace

std::string_view ui_text_key_name(UiTextKey key) {
  const auto index = static_cast<std::size_t>(key);
  return index < kKeyNames.size() ? kKeyNames[index] : std::string_view("locale.nativeName");
}

std::string locale_from_environment(const std::function<std::optional<std::string>(const char*)>& variable) {
  std::optional<std::string> chosen;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = variable(name);
    if (value && !value->empty()) {
      chosen = std::move(value);
      break;
    }
  }
  if (!chosen) return "en";
  std::string_view part = *chosen;
  part = part.substr(0, part.find_first_of(".@"));
  std::string code(encoding::trim_unicode_space(part));
  for (char& c : code) {
    c = c == '_' ? '-' : encoding::ascii_lower(c);
  }
  return (code == "ja" || code.starts_with("ja-")) ? "ja" : "en";
}

std::string detect_process_locale() {
  auto& locale = process_locale();
  {
    std::shared_lock lock(locale.lock);
    if (locale.override_code) return *locale.override_code;
  }
  return locale_from_environment(environment_variable);
}

void set_process_locale(std::string_view code) {
  // The registry is asked before the override's lock is taken: never both at once.
  if (code != "ja" && code != "en" && !find_ui_language(code)) return;
  auto& locale = process_locale();
  std::unique_lock lock(locale.lock);
  locale.override_code = std::string(code);
}

void register_ui_language(std::string_view code, std::optional<UiLanguagePack> pack) {
  auto& packs = registry();
  std::optional<UiLanguagePack> replaced;  // released after the lock
  std::unique_lock lock(packs.lock);
  const auto found = packs.packs.find(code);
  if (found != packs.packs.end()) {
    replaced = std::move(found->second);
    packs.packs.erase(found);
  }
  if (pack) packs.packs.emplace(std::string(code), std::move(*pack));
}

std::optional<UiLanguagePack> find_ui_language(std::string_view code) {
  auto& packs = registry();
  std::shared_lock lock(packs.lock);
  const auto found = packs.packs.find(code);
  if (found == packs.packs.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> lookup_ui_text(std::string_view locale, UiTextKey key) {
  const auto index = static_cast<std::size_t>(key);
  if (index >= kUiTextKeyCount) return std::nullopt;
  if (locale == "en") return std::string(kEnglish[index]);
  if (locale == "ja") return std::string(kJapanese[index]);
  if (const auto pack = find_ui_language(locale); pack && pack->catalog) {
    const auto text = pack->catalog->find(kKeyNames[index]);
    if (text != pack->catalog->end()) return text->second;
  }
  return std::string(kEnglish[index]);
}

std::optional<std::string> check_template_placeholders(std::string_view text, const Placeholders& placeholders) {
  std::set<std::string_view> given;
  for (const auto& [name, value] : placeholders) {
    if (!given.insert(name).second) return std::nullopt;  // the given names must be distinct
  }
  const auto found = placeholders_in(text);
  std::set<std::string_view> written;
  for (const auto& [at, name] : found) written.insert(name);
  if (written != given) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& [at, name] : found) {
    out.append(text.substr(copied, at - copied));
    for (const auto& [given_name, value] : placeholders) {
      if (given_name == name) {
        out.append(value);
        break;
      }
    }
    copied = at + name.size() + 2;
  }
  out.append(text.substr(copied));
  return out;
}

std::string localized_ui_text(std::string_view locale, UiTextKey key, const Placeholders& placeholders) {
  if (auto text = filled(lookup_ui_text(locale, key), placeholders)) return std::move(*text);
  if (auto text = filled(lookup_ui_text("en", key), placeholders)) return std::move(*text);
  return std::string(ui_text_key_name(key));
}

}  // namespace korvane::ui_language
