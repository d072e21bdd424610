// The console's embedded files as the generator leaves them, and the generator refusing a
// console folder whose catalogs or references do not hold together.

#include "base/console_files/console_files.hpp"

#include <openssl/evp.h>
#include <sys/wait.h>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "data_roots/scratch_dir.hpp"
#include "base/console_files/ui_text_key_names.hpp"

namespace korvane::console_files {
namespace {

std::string sha256_prefix_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (int i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

TEST(ConsoleFiles, EachAssetIsNamedByItsContentHash) {
  const auto files = console_files();
  ASSERT_GE(files.size(), 4u);
  bool has_page = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(files[i - 1].path, files[i].path);
    }
    const std::string_view path = files[i].path;
    if (path == "/index.html") {
      has_page = true;
      EXPECT_EQ(files[i].content_type, "text/html; charset=utf-8");
      continue;
    }
    ASSERT_TRUE(path.starts_with("/assets/")) << path;
    const auto last_dot = path.rfind('.');
    const auto hash_dot = path.rfind('.', last_dot - 1);
    EXPECT_EQ(path.substr(hash_dot + 1, last_dot - hash_dot - 1), sha256_prefix_hex(files[i].body)) << path;
  }
  EXPECT_TRUE(has_page);
  const auto catalogs = console_catalog_sources();
  ASSERT_EQ(catalogs.size(), 2u);
  EXPECT_EQ(catalogs[0].locale, "en");
  EXPECT_EQ(catalogs[1].locale, "ja");
}

// A console folder for the generator: a page, one script referring to another, two catalogs.
class ConsoleGenerator : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << text;
  }

  static std::string catalog(const std::map<std::string, std::string>& texts) {
    std::string out = "{";
    for (const auto& [key, text] : texts) out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":\"" + text + "\"");
    return out + "}";
  }

  static std::map<std::string, std::string> required_texts() {
    std::map<std::string, std::string> texts;
    for (const std::string_view key : console_files::kUiTextKeyNames) texts[std::string(key)] = "text";
    for (const char* key : {"views.operations", "views.onlineUsers", "views.registeredUsers", "views.channels",
                            "views.banList", "views.linkServers", "views.guild"}) {
      texts[key] = "text";
    }
    texts["greeting"] = "Hello {name}, {count} new";
    return texts;
  }

  void SetUp() override {
    write("index.html", "<script type=\"module\" src=\"asset:app.js\"></script>");
    write("assets/app.js", "import(\"asset:page.js\");");
    write("assets/page.js", "export const x = 1;");
    write("catalogs/en.json", catalog(required_texts()));
    write("catalogs/ja.json", catalog(required_texts()));
  }

  // The generator's exit status, and what it wrote.
  std::pair<int, std::string> run() {
    const std::string output = (dir / "out.cpp").string();
    const std::string command = std::string(KORVANE_GEN_CONSOLE_FILES) + " " + dir.path().string() + " " + output +
                                " 2>" + (dir / "err.txt").string();
    const int status = std::system(command.c_str());
    std::ifstream in(output, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

  test_helpers::ScratchDir dir;
};

TEST_F(ConsoleGenerator, WritesHashedNamesAndRewrittenReferences) {
  const auto [status, text] = run();
  ASSERT_EQ(status, 0);
  const std::string page_hash = sha256_prefix_hex("export const x = 1;");
  const std::string page_path = "/assets/page." + page_hash + ".js";
  const std::string app_body = "import(\"" + page_path + "\");";
  EXPECT_NE(text.find(page_path), std::string::npos);
  EXPECT_NE(text.find("/assets/app." + sha256_prefix_hex(app_body) + ".js"), std::string::npos);
  EXPECT_EQ(text.find("asset:"), std::string::npos);
}

TEST_F(ConsoleGenerator, RefusesCatalogsThatDoNotHoldTogether) {
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, std::string>& en, std::map<std::string, std::string>& ja)> change;
  };
  const std::vector<Case> cases = {
      {"a key only in en", [](auto& en, auto&) { en["only.en"] = "x"; }},
      {"a key only in ja", [](auto&, auto& ja) { ja["only.ja"] = "x"; }},
      {"a placeholder renamed", [](auto&, auto& ja) { ja["greeting"] = "{nom} {count}"; }},
      {"a placeholder missing", [](auto&, auto& ja) { ja["greeting"] = "{name}"; }},
      {"a placeholder added", [](auto&, auto& ja) { ja["greeting"] = "{name} {count} {extra}"; }},
      {"a positional slot missing", [](auto& en, auto& ja) { en["room"] = "$1 joined $2"; ja["room"] = "$1 joined"; }},
      {"a server key missing in both", [](auto& en, auto& ja) { en.erase("tray.exit"); ja.erase("tray.exit"); }},
      {"a view label missing in both", [](auto& en, auto& ja) { en.erase("views.guild"); ja.erase("views.guild"); }},
      {"the native name missing in both",
       [](auto& en, auto& ja) { en.erase("locale.nativeName"); ja.erase("locale.nativeName"); }},
  };
  for (const Case& c : cases) {
    auto en = required_texts();
    auto ja = required_texts();
    c.change(en, ja);
    write("catalogs/en.json", catalog(en));
    write("catalogs/ja.json", catalog(ja));
    std::filesystem::remove(dir / "out.cpp");
    const auto [status, text] = run();
    EXPECT_EQ(status, 1) << c.name;
    EXPECT_TRUE(text.empty()) << c.name;
  }
  // The same placeholders in another order are the same set.
  auto ja = required_texts();
  ja["greeting"] = "{count} 件、{name} さん";
  write("catalogs/en.json", catalog(required_texts()));
  write("catalogs/ja.json", catalog(ja));
  EXPECT_EQ(run().first, 0);
}

// The bytes of the served file `name` ("en.json", "page.js"), whatever its hash, read back from
// the generated source's string literal (pieces in quotes, with \\, \" and octal escapes).
std::string served_body(const std::string& source, const std::string& name) {
  const auto dot = name.rfind('.');
  const std::regex path("// /assets/" + name.substr(0, dot) + "\\.[0-9a-f]{16}\\" + name.substr(dot) + "\n");
  std::smatch found;
  if (!std::regex_search(source, found, path)) return {};
  const auto start = source.find('=', static_cast<std::size_t>(found.position(0))) + 1;
  const auto end = source.find(";\n", start);
  std::string out;
  bool quoted = false;
  for (std::size_t i = start; i < end; ++i) {
    const char c = source[i];
    if (!quoted) {
      quoted = c == '"';
    } else if (c == '"') {
      quoted = false;
    } else if (c != '\\') {
      out += c;
    } else if (source[i + 1] == '\\' || source[i + 1] == '"') {
      out += source[++i];
    } else {
      out += static_cast<char>(std::stoi(source.substr(i + 1, 3), nullptr, 8));
      i += 3;
    }
  }
  return out;
}

TEST_F(ConsoleGenerator, ServesScriptsWithoutCommentLinesOrIndentationOutsideTemplates) {
  write("assets/page.js",
        "// what the module is\n"
        "export function f(x) {\n"
        "  // why\n"
        "\n"
        "  const url = \"http://example.test\"; // kept: not a whole line\n"
        "  return `first\n"
        "  // text of the template\n"
        "    indented`;\n"
        "}\n");
  const auto [status, text] = run();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(served_body(text, "page.js"),
            "export function f(x) {\n"
            "const url = \"http://example.test\"; // kept: not a whole line\n"
            "return `first\n"
            "  // text of the template\n"
            "    indented`;\n"
            "}\n");
}

TEST_F(ConsoleGenerator, ServesEachCatalogInPartsWithoutTheServersOwnTexts) {
  auto texts = required_texts();
  texts["settings.panel.motd"] = "Message of the day";
  texts["access.field.username"] = "User name";
  texts["settings.motd.body"] = "Message";
  texts["settings.login.allowUnregistered"] = "Unregistered";
  texts["settings.listener.maxSessions"] = "Sessions";
  texts["settings.section.points"] = "Points";
  texts["settings.import.files"] = "Files";
  texts["settings.dynvaleLink.signIn"] = "Sign in";
  texts["settings.upnpRun.run"] = "Run";
  texts["settings.accessControl.none"] = "No rules";
  texts["settings.portVerification.check"] = "Check";
  texts["access.warning.unprotected"] = "No password";
  texts["oplog.sentence.x"] = "Saved";
  texts["log.category.admin"] = "Operator action";
  texts["list.column.user"] = "User";
  texts["list.unit.days"] = "{count} d";
  texts["management.error"] = "Cannot be shown";
  texts["management.filter"] = "Filter";
  texts["dialog.signIn.limited"] = "Too many";
  texts["dialog.ban.length"] = "Length";
  texts["chat.unreadBadge"] = "{count} unread";
  texts["chat.send"] = "Send";
  write("catalogs/en.json", catalog(texts));
  write("catalogs/ja.json", catalog(texts));
  const auto [status, text] = run();
  ASSERT_EQ(status, 0);
  const auto keys_of = [&](const std::string& prefix) {
    std::vector<std::string> keys;
    const auto document = boost::json::parse(served_body(text, prefix));
    for (const auto& entry : document.as_object()) keys.emplace_back(entry.key());
    return keys;
  };
  // Each key in exactly one served part, by its prefix; the tray's and start-up's in none.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"settings.panel.motd", "settings"}, {"access.field.username", "settingsServer"}, {"oplog.sentence.x", "operations"},
      // A later group's family words come with its sections; the first section's, the panels'
      // titles and the sections' names with the page; an own panel's with its module.
      {"settings.motd.body", "settingsFeatures"}, {"settings.login.allowUnregistered", "settingsUsers"},
      {"settings.listener.maxSessions", "settings"}, {"settings.section.points", "settings"},
      {"settings.import.files", "settingsImport"}, {"settings.dynvaleLink.signIn", "dynvaleLink"},
      {"settings.upnpRun.run", "reachability"}, {"settings.portVerification.check", "reachability"},
      {"settings.accessControl.none", "accessRules"},
      {"log.category.admin", "operations"}, {"access.warning.unprotected", ""},  {"list.column.user", "lists"},
      {"management.filter", "lists"},       {"dialog.ban.length", "lists"},      {"chat.send", "chat"},
      {"list.unit.days", ""},               {"management.error", ""},            {"dialog.signIn.limited", ""},
      {"chat.unreadBadge", ""},             {"views.guild", ""},                 {"tray.exit", "none"},
      {"startup.cause.lock", "none"},
  };
  for (const std::string locale : {"en", "ja"}) {
    std::map<std::string, std::vector<std::string>> parts;
    for (const std::string part : {"", "settings", "operations", "lists", "chat", "settingsServer", "settingsUsers",
                                   "settingsFeatures", "settingsImport", "dynvaleLink", "reachability", "accessRules"}) {
      parts[part] = keys_of(locale + (part.empty() ? "" : "." + part) + ".json");
    }
    for (const auto& [key, part] : expected) {
      for (const auto& [name, keys] : parts) {
        EXPECT_EQ(std::count(keys.begin(), keys.end(), key), name == part ? 1 : 0) << locale << " " << key << " in '" << name << "'";
      }
    }
  }
  // The server itself still reads each catalog whole.
  EXPECT_NE(text.find("tray.exit"), std::string::npos);
}

TEST_F(ConsoleGenerator, RefusesBrokenAssets) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a reference to a missing asset", "assets/app.js", "import(\"asset:gone.js\");"},
      {"a loop of references", "assets/page.js", "import(\"asset:app.js\");"},
      {"a file of unknown type", "assets/notes.txt", "x"},
      {"a catalog that is not an object", "catalogs/ja.json", "[]"},
      {"a text that is not a string", "catalogs/ja.json", "{\"tray.exit\":1}"},
  };
  for (const Case& c : cases) {
    SetUp();
    std::filesystem::remove(dir / "assets/notes.txt");
    write(c.file, c.text);
    const auto [status, text] = run();
    EXPECT_EQ(status, 1) << c.name;
  }
}

}  // namespace
}  // namespace korvane::console_files
