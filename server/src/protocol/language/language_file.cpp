#include "protocol/language/language_file.hpp"

#include <algorithm>

namespace korvane::protocol_language {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string_view trim_language_name(std::string_view name) {
  while (!name.empty() && is_ascii_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_ascii_space(name.back())) name.remove_suffix(1);
  return name;
}

bool is_usable_language_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_LANGUAGE_NAME_BYTES) return false;
  for (const char c : name) {
    if (!is_name_byte(c)) return false;
  }
  return true;
}

std::filesystem::path languages_folder(const std::filesystem::path& data_root) {
  return data_root / LANGUAGES_FOLDER;
}

std::vector<std::string> language_file_names(const std::filesystem::path& data_root) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(languages_folder(data_root), error);
  if (error) return names;
  for (const auto& entry : entries) {
    const auto& path = entry.path();
    std::error_code kind_error;
    if (path.extension() != LANGUAGE_FILE_EXTENSION || !entry.is_regular_file(kind_error)) continue;
    std::string name = path.stem().string();
    if (is_usable_language_name(name)) names.push_back(std::move(name));
  }
  std::ranges::sort(names);
  return names;
}

std::optional<std::filesystem::path> language_file_path(const std::filesystem::path& data_root,
                                                        std::string_view name) {
  if (!is_usable_language_name(name)) return std::nullopt;
  return languages_folder(data_root) / (std::string(name) + std::string(LANGUAGE_FILE_EXTENSION));
}

LanguageFileStamp language_file_stamp(const std::filesystem::path& data_root,
                                      std::string_view name) {
  LanguageFileStamp stamp{std::string(trim_language_name(name)), std::nullopt};
  const auto path = language_file_path(data_root, stamp.name);
  if (!path) return stamp;
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(*path, error);
  if (!error) stamp.modified = modified;
  return stamp;
}

}  // namespace korvane::protocol_language
