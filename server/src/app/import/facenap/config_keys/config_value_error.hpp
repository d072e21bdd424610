#pragma once
// The refusal of one FaceNap configuration value: the key it names (section and key as the
// import spells them), the line of the key when one line holds the value, and one of the 41
// problems with its English text and its kebab-case reason id. The record holds no copy of the
// refused value, so neither its texts nor a report built from it can show one. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/import/facenap/import_error.hpp"

namespace korvane::facenap {

// One key of the configuration file, "[Server] Ports" in texts; both parts are static texts.
struct IniKeyRef {
  std::string_view section;
  std::string_view key;
  friend bool operator==(const IniKeyRef&, const IniKeyRef&) = default;
};

// "[Server] Ports".
std::string display_ini_key_ref(IniKeyRef key);

// Why a value was refused; the order is the stored number of each problem.
enum class ConfigValueProblemKind : std::uint8_t {
  Missing,
  NotDecimalInteger,
  NotZeroOrOne,
  OutOfRange,
  OnlyZeroAccepted,
  OnlyOneAccepted,
  DiffersFrom,       // names another key
  ConflictsWith,     // names another key
  TooManyPortWords,
  BadFirstPortWord,
  BadPortWord,
  NoPort,
  RepeatedPort,
  NotIpv4Address,
  ShorterThanOneSecond,
  NotWholeSeconds,
  NotWholeMinutes,
  Empty,
  ControlCharacter,
  DoubleQuote,
  DollarSign,
  SeparatorCharacter,
  UnknownLanguage,
  NotGraphicAscii,
  UnacceptablePassword,
  UnacceptableServerName,
  NotCp932,
  UnacceptableUserName,
  RepeatedName,
  TooLong,
  ChangedByNormalization,
  UnacceptableChannelName,
  TooSmallForForceEnter,
  UnknownBits,
  BadFilenamePiece,          // carries the piece number, from 1
  ItemCountDiffers,          // names another key
  ItemNotZeroOrOne,          // carries the item number, from 1
  ItemNeverMatchesHostPort,  // carries the item number, from 1
  LongerThanReadBuffer,
  EnclosedInQuotes,
  Rejected,
};

inline constexpr std::size_t kConfigValueProblemCount = 41;

// The longest value, in CP932 bytes, that the INI reader of the other server reads whole.
inline constexpr std::size_t kIniReadBufferBytes = 2047;

struct ConfigValueProblem {
  ConfigValueProblemKind kind = ConfigValueProblemKind::Missing;
  IniKeyRef other;          // DiffersFrom, ConflictsWith, ItemCountDiffers
  std::uint64_t number = 0;  // BadFilenamePiece, ItemNotZeroOrOne, ItemNeverMatchesHostPort

  static ConfigValueProblem of(ConfigValueProblemKind kind) { return {kind, {}, 0}; }
  static ConfigValueProblem naming(ConfigValueProblemKind kind, IniKeyRef other) { return {kind, other, 0}; }
  static ConfigValueProblem numbered(ConfigValueProblemKind kind, std::uint64_t number) { return {kind, {}, number}; }
  friend bool operator==(const ConfigValueProblem&, const ConfigValueProblem&) = default;
};

// "is out of range", "differs from [Server] DefSearchResults", "item 2 is neither 0 nor 1", ...
std::string display_config_value_problem(const ConfigValueProblem& problem);

// "out-of-range", "differs-from", "item-not-0-or-1", ...
std::string_view config_value_problem_id(ConfigValueProblemKind kind);

struct FaceNapConfigValueError {
  std::optional<std::uint64_t> line;  // absent when no single key line holds the value
  ConfigValueProblem problem;
  IniKeyRef key;
  friend bool operator==(const FaceNapConfigValueError&, const FaceNapConfigValueError&) = default;
};

// "FaceNap config [Server] Ports (line 12) repeats a port", or with a colon and no line:
// "FaceNap config [Server] ReportHost: the key is missing".
std::string config_value_error_text(const FaceNapConfigValueError& error);

// The refusal as the import error carries it.
ConfigValueRefusal config_value_refusal(const FaceNapConfigValueError& error);

}  // namespace korvane::facenap
