#pragma once
// The admin console's files and its two text catalogs, compiled into the program from the
// console folder (server/console) by the build's generator. Constant data; any code may read.

#include <span>
#include <string_view>

namespace korvane::console_files {

// One served file: its path (beginning with "/"), its bytes and its content type.
struct ConsoleFile {
  std::string_view path;
  std::string_view body;
  std::string_view content_type;
};

// One catalog: its locale code ("en", "ja") and its JSON text, a flat object of string texts.
struct ConsoleCatalogSource {
  std::string_view locale;
  std::string_view json;
};

// Sorted by path; the page is "/index.html", every other file sits under "/assets/" with the
// first 8 bytes of its SHA-256 in hex in its name.
std::span<const ConsoleFile> console_files();

// "en" then "ja"; the build has checked that both hold the same keys with the same placeholders.
std::span<const ConsoleCatalogSource> console_catalog_sources();

}  // namespace korvane::console_files
