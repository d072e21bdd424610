// Build-time generator of the console's embedded files. Reads the console folder (index.html,
// assets/, catalogs/en.json and catalogs/ja.json), checks the two catalogs against each other,
// serves each catalog as compact parts (see kCatalogParts), names every asset by its content
// hash, rewrites the "asset:NAME" literals that refer to other assets, and writes one C++ source
// of static arrays. Run by the build only (see this module's
// CMakeLists.txt); the server never runs it.
//
//   gen_console_files <console folder> <output .cpp>
//
// Every check that fails is reported on standard error and the tool exits 1 without writing.

#include <openssl/evp.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/console_files/ui_text_key_names.hpp"
#include "base/console_files/tools/compact_text.hpp"

namespace {

namespace fs = std::filesystem;

// Besides the server's own texts, the navigation's labels.
constexpr std::string_view kViewKeys[] = {
    "views.operations",   "views.onlineUsers", "views.registeredUsers", "views.channels",
    "views.banList",      "views.linkServers", "views.guild",
};

constexpr std::string_view kLocales[] = {"en", "ja"};

// The console fetches a catalog in parts, each when a view first needs it: the settings page's
// words (the largest by far, the admin-access panel's among them), the operations log's, the
// lists' (with their dialogs) and the chat's are left out of what every page loads, and the texts
// only the server itself shows (its tray icon and start-up messages) are not served at all. The
// first prefix that a key begins with decides its part; a key of no listed prefix belongs to the
// part every page loads, served as "<locale>.json". A part NAME is served as
// "<locale>.NAME.json". The shell's and the shared modules' own words of those groups come first,
// kept with every page's.
//
// The settings page's words are themselves split: the page's part holds the words every panel
// shares and those of the first section's families (a family's words are
// "settings.<panel>.*"); each later group's families ("settingsServer" for the server group's
// sections after the first) come with the first of its sections that is built, and a panel with a
// module of its own fetches its own words with that module. The operations log names the families
// and their fields, so it loads the groups' parts, never the own panels'. A family listed in no
// row stays in the page's part.
struct CatalogPart {
  std::string_view prefix;
  std::string_view part;  // empty: every page's; kServerOnly: not served
};

constexpr std::string_view kServerOnly = "-";

constexpr CatalogPart kCatalogParts[] = {
    {"access.warning.", ""},       // the shell's warning while no password protects the console
    {"dialog.signIn.", ""},        // the sign-in form's
    {"management.error", ""},      // a view that cannot be shown
    {"management.ok", ""},         // the buttons of the one question dialog, which the settings
    {"management.cancel", ""},     // page asks too (the console password's removal)
    {"chat.unreadBadge", ""},      // the chat button's badge
    {"chat.unavailable", ""},      // the conversations' stream lost
    {"list.unit.", ""},            // durations, written by the shared formatter
    {"chat.messageAction", "lists"},  // the Online users menu's entry as well as the chat's
    // Refusals that only the settings page's routes give: told on that page, whose words they join.
    {"error.dynvale_", "settings"},
    {"error.smtp_", "settings"},
    {"error.unsupported_smtp_method", "settings"},
    {"error.invalid_restore_", "settings"},
    {"error.invalid_update_check_endpoint", "settings"},
    {"error.invalid_password_deny_entry", "settings"},
    {"error.invalid_user_id_fragment", "settings"},
    {"error.invalid_protocol_language_name", "settings"},
    {"error.server_name_linked_to_dynvale", "settings"},
    {"error.upnp_disabled", "settings"},
    {"error.invalid_smtp_settings.", "settings"},
    // Refusals by field that only the network views' dialogs meet (a link password, a guild key).
    {"error.field.password.length", "network"},
    {"error.field.remotePassword.", "network"},
    {"error.field.key.", "network"},
    {"error.field.", "lists"},
    {"error.invalid_access_rule", "settings"},
    {"error.access_rule_not_found", "settings"},
    {"error.invalid_certificate", "settings"},
    {"error.invalid_generated_password_secret", "settings"},
    // The panels with a module of their own: their words come with the module.
    {"settings.accessControl.", "accessRules"},
    {"settings.dynvaleLink.", "dynvaleLink"},
    {"settings.adminHttps.", "adminHttps"},
    {"settings.openNapTls.certificate.", "tlsCertificate"},
    {"settings.upnpRun.", "reachability"},
    {"settings.portVerification.", "reachability"},
    {"settings.restore.", "restore"},
    {"settings.linkEdit.", "linkEdit"},
    // Operator notices told from their records: by the operations log and by the chat's server
    // notices alike.
    {"oplog.notice.", "notices"},
    {"oplog.connectionError.", "notices"},
    // The network views' own words (the guild dialog, a guild peer's last end, a linked server's
    // last attempt, closed link calls).
    {"management.guild.", "network"},
    {"management.action.enable", "network"},   // the linked servers' entry, named as it would act
    {"management.action.disable", "network"},
    {"list.guildEnd.", "network"},
    {"list.end.", "network"},
    {"list.throttle", "network"},
    {"settings.importRun.", "facenapImport"},
    // The families of each group after the page's first section.
    {"settings.linkSettings.", "settingsServer"},
    {"settings.extendedReport.", "settingsServer"},
    {"settings.adminAccess.", "settingsServer"},
    {"access.", "settingsServer"},
    {"settings.updateCheck.", "settingsServer"},
    {"settings.startupBrowser.", "settingsServer"},
    {"settings.startupRegistration.", "settingsServer"},
    {"settings.protocolLanguage.", "settingsServer"},
    {"settings.backup.", "settingsServer"},
    {"settings.logging.", "settingsServer"},
    {"settings.diagnosticLog.", "settingsServer"},
    {"settings.login.", "settingsUsers"},
    {"settings.consent.", "settingsUsers"},
    {"settings.passwordRules.", "settingsUsers"},
    {"settings.userIdBlacklist.", "settingsUsers"},
    {"settings.generatedPassword.", "settingsUsers"},
    {"settings.smtp.", "settingsUsers"},
    {"settings.levelNames.", "settingsUsers"},
    {"settings.leechHistory.", "settingsUsers"},
    {"settings.ban.", "settingsUsers"},
    {"settings.clientBlock.", "settingsUsers"},
    {"settings.filenameBlock.", "settingsUsers"},
    {"settings.facenapCompat.", "settingsUsers"},
    {"settings.search.", "settingsFeatures"},
    {"settings.shareLimits.", "settingsFeatures"},
    {"settings.minimumShare.", "settingsFeatures"},
    {"settings.transferRequest.", "settingsFeatures"},
    {"settings.channel.", "settingsFeatures"},
    {"settings.privateMessage.", "settingsFeatures"},
    {"settings.msgserv.", "settingsFeatures"},
    {"settings.announcement.", "settingsFeatures"},
    {"settings.loginNotice.", "settingsFeatures"},
    {"settings.motd.", "settingsFeatures"},
    {"settings.points.", "settingsFeatures"},
    {"settings.import.", "settingsImport"},
    {"settings.", "settings"},     {"oplog.", "operations"}, {"log.", "operations"},
    {"management.", "lists"},      {"list.", "lists"},       {"dialog.", "lists"},     {"chat.", "chat"},
    {"tray.", kServerOnly},        {"startup.", kServerOnly},
};

std::string_view part_of(std::string_view key) {
  for (const CatalogPart& row : kCatalogParts) {
    if (key.starts_with(row.prefix)) return row.part;
  }
  return {};
}

struct TypeRow {
  std::string_view extension;
  std::string_view content_type;
  bool text;  // scanned for "asset:NAME" literals
};

constexpr TypeRow kTypes[] = {
    {".css", "text/css; charset=utf-8", true},
    {".html", "text/html; charset=utf-8", true},
    {".js", "text/javascript; charset=utf-8", true},
    {".json", "application/json; charset=utf-8", false},
    {".woff2", "font/woff2", false},
};

bool g_failed = false;

void fail(const std::string& where, const std::string& message) {
  std::cerr << where << ": " << message << '\n';
  g_failed = true;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const TypeRow* type_of(const fs::path& path) {
  const std::string extension = path.extension().string();
  for (const TypeRow& row : kTypes) {
    if (row.extension == extension) return &row;
  }
  return nullptr;
}

// "{name}" with a letter then letters, digits or '_', and the positional "$1" to "$9".
std::set<std::string> placeholders_of(std::string_view text) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      names.insert(std::string(text.substr(i, 2)));
      continue;
    }
    if (text[i] != '{') continue;
    std::size_t end = i + 1;
    if (end >= text.size() || !std::isalpha(static_cast<unsigned char>(text[end]))) continue;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    if (end < text.size() && text[end] == '}') names.insert(std::string(text.substr(i, end - i + 1)));
  }
  return names;
}

using Catalog = std::map<std::string, std::string>;

std::optional<Catalog> read_catalog(const fs::path& path) {
  const auto text = read_file(path);
  if (!text) {
    fail(path.string(), "cannot read the catalog");
    return std::nullopt;
  }
  boost::system::error_code error;
  const boost::json::value document = boost::json::parse(*text, error);
  if (error || !document.is_object()) {
    fail(path.string(), "the catalog is not one JSON object");
    return std::nullopt;
  }
  Catalog catalog;
  for (const auto& entry : document.get_object()) {
    if (!entry.value().is_string()) {
      fail(path.string(), "the text of \"" + std::string(entry.key()) + "\" is not a string");
      continue;
    }
    catalog[std::string(entry.key())] = std::string(entry.value().get_string());
  }
  if (catalog.size() != document.get_object().size()) fail(path.string(), "a key is repeated");
  return catalog;
}

std::string join(const std::set<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
  return out.empty() ? "(none)" : out;
}

void check_catalogs(const std::map<std::string, Catalog>& catalogs) {
  const Catalog& english = catalogs.at("en");
  for (const auto& [locale, catalog] : catalogs) {
    for (const auto& keys : {std::span<const std::string_view>(korvane::console_files::kUiTextKeyNames),
                             std::span<const std::string_view>(kViewKeys)}) {
      for (const std::string_view key : keys) {
        if (!catalog.contains(std::string(key))) fail(locale, "missing required key " + std::string(key));
      }
    }
    if (locale == "en") continue;
    for (const auto& [key, text] : english) {
      const auto other = catalog.find(key);
      if (other == catalog.end()) {
        fail(locale, "missing key " + key + " that en has");
        continue;
      }
      const auto ours = placeholders_of(text);
      const auto theirs = placeholders_of(other->second);
      if (ours != theirs) {
        fail(locale, "key " + key + " has placeholders " + join(theirs) + " where en has " + join(ours));
      }
    }
    for (const auto& [key, text] : catalog) {
      if (!english.contains(key)) fail(locale, "key " + key + " that en does not have");
    }
  }
}

struct Asset {
  std::string name;  // as referenced: "app.js", "en.json"
  fs::path source;
  const TypeRow* type = nullptr;
  std::string body;
  std::string path;  // served path, known once resolved
  int state = 0;     // 0 not started, 1 in progress, 2 resolved
};

constexpr std::string_view kMarker = "\"asset:";

std::string hash_prefix_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Replaces each "asset:NAME" literal with the served path of that asset, resolving it first.
bool resolve(std::map<std::string, Asset>& assets, Asset& asset);

bool rewrite(std::map<std::string, Asset>& assets, const std::string& where, std::string& body) {
  std::string out;
  std::size_t from = 0;
  std::size_t at = 0;
  bool ok = true;
  while ((at = body.find(kMarker, from)) != std::string::npos) {
    const std::size_t start = at + kMarker.size();
    const std::size_t end = body.find('"', start);
    if (end == std::string::npos) break;
    const std::string name = body.substr(start, end - start);
    out.append(body, from, at - from);
    const auto target = assets.find(name);
    if (target == assets.end()) {
      fail(where, "refers to asset:" + name + ", which does not exist");
      ok = false;
    } else if (!resolve(assets, target->second)) {
      ok = false;
    } else {
      out += '"' + target->second.path + '"';
    }
    from = end + 1;
  }
  out.append(body, from);
  body = std::move(out);
  return ok;
}

bool resolve(std::map<std::string, Asset>& assets, Asset& asset) {
  if (asset.state == 2) return true;
  if (asset.state == 1) {
    fail(asset.source.string(), "takes part in a loop of asset references");
    return false;
  }
  asset.state = 1;
  const bool ok = !asset.type->text || rewrite(assets, asset.source.string(), asset.body);
  const fs::path name(asset.name);
  asset.path = "/assets/" + name.stem().string() + "." + hash_prefix_hex(asset.body) + name.extension().string();
  asset.state = 2;
  return ok;
}

// A C++ string literal of the bytes: printable ASCII as it is, everything else octal.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t column = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (column >= 96) {
      out += "\"\n    \"";
      column = 0;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
      column += 2;
    } else if (byte >= 0x20 && byte < 0x7f && byte != '?') {
      out += c;
      ++column;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      out += escaped;
      column += 4;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_console_files <console folder> <output .cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];

  std::map<std::string, Catalog> catalogs;
  std::map<std::string, std::string> catalog_texts;
  for (const std::string_view locale : kLocales) {
    const fs::path path = root / "catalogs" / (std::string(locale) + ".json");
    if (auto catalog = read_catalog(path)) catalogs[std::string(locale)] = std::move(*catalog);
    if (auto text = read_file(path)) catalog_texts[std::string(locale)] = std::move(*text);
  }
  if (g_failed) return 1;
  check_catalogs(catalogs);
  if (g_failed) return 1;

  std::map<std::string, Asset> assets;
  std::vector<fs::path> sources;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root / "assets", error)) {
    if (entry.is_regular_file()) sources.push_back(entry.path());
  }
  if (error) fail((root / "assets").string(), "cannot list the assets: " + error.message());
  for (const fs::path& source : sources) {
    const TypeRow* type = type_of(source);
    if (!type) {
      fail(source.string(), "has no known content type");
      continue;
    }
    const std::string name = source.filename().string();
    if (assets.contains(name)) {
      fail(source.string(), "has the name of another asset");
      continue;
    }
    auto body = read_file(source);
    if (!body) {
      fail(source.string(), "cannot be read");
      continue;
    }
    if (type->extension == ".js") *body = korvane::console_files_gen::compact_script(*body);
    if (type->extension == ".css") *body = korvane::console_files_gen::compact_style(*body);
    assets[name] = Asset{name, source, type, std::move(*body), {}, 0};
  }
  // Each catalog's parts, compact: the page, not the catalog's layout, decides what is fetched.
  const TypeRow* json_type = type_of("part.json");
  for (const auto& [locale, catalog] : catalogs) {
    std::map<std::string_view, boost::json::object> parts;
    parts[""];
    for (const CatalogPart& row : kCatalogParts) parts[row.part];
    for (const auto& [key, text] : catalog) parts[part_of(key)][key] = text;
    for (const auto& [part, object] : parts) {
      if (part == kServerOnly) continue;
      const std::string name = locale + (part.empty() ? "" : "." + std::string(part)) + ".json";
      if (assets.contains(name)) {
        fail(name, "has the name of another asset");
        continue;
      }
      assets[name] = Asset{name, root / "catalogs" / (locale + ".json"), json_type, boost::json::serialize(object), {}, 0};
    }
  }
  auto page = read_file(root / "index.html");
  if (!page) fail((root / "index.html").string(), "cannot be read");
  if (g_failed) return 1;

  for (auto& [name, asset] : assets) resolve(assets, asset);
  rewrite(assets, (root / "index.html").string(), *page);
  if (g_failed) return 1;

  struct Row {
    std::string path;
    const std::string* body;
    std::string_view type;
  };
  std::vector<Row> rows;
  for (const auto& [name, asset] : assets) rows.push_back({asset.path, &asset.body, asset.type->content_type});
  rows.push_back({"/index.html", &*page, "text/html; charset=utf-8"});
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.path < b.path; });

  std::string out =
      "// Generated from the console folder by gen_console_files; do not edit.\n"
      "#include \"base/console_files/console_files.hpp\"\n\n"
      "namespace korvane::console_files {\nnamespace {\n\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += "// " + rows[i].path + "\nconstexpr char kBody" + std::to_string(i) + "[] =\n    " +
           literal(*rows[i].body) + ";\n\n";
  }
  out += "constexpr ConsoleFile kFiles[] = {\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string body = "kBody" + std::to_string(i);
    out += "    {" + literal(rows[i].path) + ", std::string_view(" + body + ", sizeof " + body + " - 1), " +
           literal(rows[i].type) + "},\n";
  }
  out += "};\n\n";
  for (const std::string_view locale : kLocales) {
    out += "constexpr char kCatalog_" + std::string(locale) + "[] =\n    " +
           literal(catalog_texts.at(std::string(locale))) + ";\n\n";
  }
  out += "constexpr ConsoleCatalogSource kCatalogs[] = {\n";
  for (const std::string_view locale : kLocales) {
    const std::string body = "kCatalog_" + std::string(locale);
    out += "    {\"" + std::string(locale) + "\", std::string_view(" + body + ", sizeof " + body + " - 1)},\n";
  }
  out +=
      "};\n\n}  // namespace\n\n"
      "std::span<const ConsoleFile> console_files() { return kFiles; }\n"
      "std::span<const ConsoleCatalogSource> console_catalog_sources() { return kCatalogs; }\n\n"
      "}  // namespace korvane::console_files\n";

  const fs::path target = argv[2];
  fs::create_directories(target.parent_path(), error);
  const fs::path temporary = target.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file) {
      std::cerr << "cannot write " << temporary << '\n';
      return 1;
    }
  }
  fs::rename(temporary, target, error);
  if (error) {
    std::cerr << "cannot write " << target << ": " << error.message() << '\n';
    return 1;
  }
  return 0;
}
