#include "app/import/facenap/config_keys/config_value_error.hpp"

#include <array>

#include <fmt/format.h>

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;

struct ProblemRow {
  std::string_view id;
  std::string_view text;  // the fixed text; the rows with a payload add it as display says
};

constexpr std::array<ProblemRow, kConfigValueProblemCount> kProblems = {{
    {"missing", "the key is missing"},
    {"not-integer", "is not a decimal integer"},
    {"not-0-or-1", "is neither 0 nor 1"},
    {"out-of-range", "is out of range"},
    {"only-0-accepted", "only 0 is accepted"},
    {"only-1-accepted", "only 1 is accepted"},
    {"differs-from", "differs from "},
    {"conflicts-with", "conflicts with "},
    {"too-many-port-words", "has more port words than accepted"},
    {"first-port-word-dropped", "the first port word is 0 or has no digit"},
    {"ambiguous-port-word", "has a word with digits that is not a decimal port number"},
    {"no-port-left", "leaves no port"},
    {"duplicate-port", "repeats a port"},
    {"not-ipv4-address", "is not an IPv4 address"},
    {"below-one-second", "is shorter than one second"},
    {"not-whole-seconds", "is not a whole number of seconds"},
    {"not-whole-minutes", "is not a whole number of minutes"},
    {"empty", "is empty"},
    {"control-character", "contains a control character"},
    {"double-quote", "contains a double quote"},
    {"dollar-sign", "contains a dollar sign"},
    {"separator", "contains a separator character"},
    {"unknown-language", "names an unknown language"},
    {"not-graphic-ascii", "is not graphic ASCII (0x21-0x7E)"},
    {"invalid-password", "is not an acceptable password"},
    {"invalid-server-name", "is not an acceptable server name"},
    {"not-representable-in-cp932", "contains a character that Shift_JIS (CP932) cannot represent"},
    {"invalid-username", "is not an acceptable username"},
    {"duplicate-name", "repeats another name"},
    {"too-long", "is too long"},
    {"channel-name-changed-by-normalization", "changes when normalized as a channel name"},
    {"invalid-channel-name", "is not an acceptable channel name"},
    {"too-small-for-force-enter-channel", "is too small for a force-enter channel"},
    {"unknown-user-mode-bits", "sets bits with no known meaning"},
    {"invalid-filename-rule", ""},
    {"item-count-differs-from", "has a different number of items from "},
    {"item-not-0-or-1", " is neither 0 nor 1"},
    {"unmatchable-redirect-entry", " can never match a lowercase host:port"},
    {"longer-than-ini-read-buffer", ""},
    {"enclosed-in-quotes", "is enclosed in matching quotes that an INI reader may strip"},
    {"rejected-by-korvane", "was rejected by Korvane"},
}};

const ProblemRow& row_of(Kind kind) { return kProblems[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string display_ini_key_ref(IniKeyRef key) { return fmt::format("[{}] {}", key.section, key.key); }

std::string display_config_value_problem(const ConfigValueProblem& problem) {
  const std::string_view text = row_of(problem.kind).text;
  switch (problem.kind) {
    case Kind::DiffersFrom:
    case Kind::ConflictsWith:
    case Kind::ItemCountDiffers: return fmt::format("{}{}", text, display_ini_key_ref(problem.other));
    case Kind::BadFilenamePiece:
      return fmt::format("piece {} (counting every '|'-separated piece, empty ones included) is not a usable filename rule",
                         problem.number);
    case Kind::ItemNotZeroOrOne:
    case Kind::ItemNeverMatchesHostPort: return fmt::format("item {}{}", problem.number, text);
    case Kind::LongerThanReadBuffer:
      return fmt::format("is longer than {} bytes in CP932 (the INI read buffer)", kIniReadBufferBytes);
    default: return std::string(text);
  }
}

std::string_view config_value_problem_id(ConfigValueProblemKind kind) { return row_of(kind).id; }

std::string config_value_error_text(const FaceNapConfigValueError& error) {
  const std::string key = display_ini_key_ref(error.key);
  const std::string problem = display_config_value_problem(error.problem);
  if (error.line) return fmt::format("FaceNap config {} (line {}) {}", key, *error.line, problem);
  return fmt::format("FaceNap config {}: {}", key, problem);
}

ConfigValueRefusal config_value_refusal(const FaceNapConfigValueError& error) {
  ConfigValueRefusal refusal{std::string(error.key.section), std::string(error.key.key), error.line,
                             display_config_value_problem(error.problem)};
  refusal.reason = std::string(config_value_problem_id(error.problem.kind));
  switch (error.problem.kind) {
    case ConfigValueProblemKind::DiffersFrom:
    case ConfigValueProblemKind::ConflictsWith:
    case ConfigValueProblemKind::ItemCountDiffers:
      refusal.related.emplace(std::string(error.problem.other.section), std::string(error.problem.other.key));
      break;
    case ConfigValueProblemKind::ItemNotZeroOrOne:
    case ConfigValueProblemKind::ItemNeverMatchesHostPort: refusal.item = error.problem.number; break;
    case ConfigValueProblemKind::BadFilenamePiece: refusal.piece = error.problem.number; break;
    default: break;
  }
  return refusal;
}

}  // namespace korvane::facenap
