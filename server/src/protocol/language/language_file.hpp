#pragma once
// Where protocol language files live and how a configured language name selects one:
// "<data root>/languages/<name>.lng". Pure apart from reading file metadata; any code may call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::protocol_language {

inline constexpr std::string_view LANGUAGES_FOLDER = "languages";
inline constexpr std::string_view LANGUAGE_FILE_EXTENSION = ".lng";
inline constexpr std::size_t MAX_LANGUAGE_NAME_BYTES = 64;

// The name with ASCII white space removed at both ends.
std::string_view trim_language_name(std::string_view name);

// 1 to 64 bytes of ASCII letters, digits, "-" and "_". Nothing else may select a file, so a
// name can never leave the languages folder.
bool is_usable_language_name(std::string_view name);

// The data root's languages folder.
std::filesystem::path languages_folder(const std::filesystem::path& data_root);

// The names of the language files in the folder (regular files ending in ".lng" whose name is usable),
// sorted; empty when the folder cannot be read. Blocking (reads the folder).
std::vector<std::string> language_file_names(const std::filesystem::path& data_root);

// The file of a usable (already trimmed) name, or none.
std::optional<std::filesystem::path> language_file_path(const std::filesystem::path& data_root,
                                                        std::string_view name);

// The trimmed name and the file's modification time (absent when the name has no path or the
// metadata cannot be read). Equal stamps mean nothing to reload.
struct LanguageFileStamp {
  std::string name;
  std::optional<std::filesystem::file_time_type> modified;

  friend bool operator==(const LanguageFileStamp&, const LanguageFileStamp&) = default;
};

// Blocking (reads file metadata); never fails.
LanguageFileStamp language_file_stamp(const std::filesystem::path& data_root,
                                      std::string_view name);

}  // namespace korvane::protocol_language
