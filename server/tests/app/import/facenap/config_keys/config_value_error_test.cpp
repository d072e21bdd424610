#include "app/import/facenap/config_keys/config_value_error.hpp"

#include <set>

#include <gtest/gtest.h>

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;
constexpr IniKeyRef kDefSearch{"Server", "DefSearchResults"};
constexpr IniKeyRef kRedirected{"Other2", "RedirectedServer"};

// Every problem, in its stored order, with its reason id and its text.
TEST(ConfigValueError, EveryProblemHasItsIdAndText) {
  const struct {
    ConfigValueProblem problem;
    std::string_view id;
    std::string_view text;
  } rows[] = {
      {ConfigValueProblem::of(Kind::Missing), "missing", "the key is missing"},
      {ConfigValueProblem::of(Kind::NotDecimalInteger), "not-integer", "is not a decimal integer"},
      {ConfigValueProblem::of(Kind::NotZeroOrOne), "not-0-or-1", "is neither 0 nor 1"},
      {ConfigValueProblem::of(Kind::OutOfRange), "out-of-range", "is out of range"},
      {ConfigValueProblem::of(Kind::OnlyZeroAccepted), "only-0-accepted", "only 0 is accepted"},
      {ConfigValueProblem::of(Kind::OnlyOneAccepted), "only-1-accepted", "only 1 is accepted"},
      {ConfigValueProblem::naming(Kind::DiffersFrom, kDefSearch), "differs-from",
       "differs from [Server] DefSearchResults"},
      {ConfigValueProblem::naming(Kind::ConflictsWith, kDefSearch), "conflicts-with",
       "conflicts with [Server] DefSearchResults"},
      {ConfigValueProblem::of(Kind::TooManyPortWords), "too-many-port-words", "has more port words than accepted"},
      {ConfigValueProblem::of(Kind::BadFirstPortWord), "first-port-word-dropped",
       "the first port word is 0 or has no digit"},
      {ConfigValueProblem::of(Kind::BadPortWord), "ambiguous-port-word",
       "has a word with digits that is not a decimal port number"},
      {ConfigValueProblem::of(Kind::NoPort), "no-port-left", "leaves no port"},
      {ConfigValueProblem::of(Kind::RepeatedPort), "duplicate-port", "repeats a port"},
      {ConfigValueProblem::of(Kind::NotIpv4Address), "not-ipv4-address", "is not an IPv4 address"},
      {ConfigValueProblem::of(Kind::ShorterThanOneSecond), "below-one-second", "is shorter than one second"},
      {ConfigValueProblem::of(Kind::NotWholeSeconds), "not-whole-seconds", "is not a whole number of seconds"},
      {ConfigValueProblem::of(Kind::NotWholeMinutes), "not-whole-minutes", "is not a whole number of minutes"},
      {ConfigValueProblem::of(Kind::Empty), "empty", "is empty"},
      {ConfigValueProblem::of(Kind::ControlCharacter), "control-character", "contains a control character"},
      {ConfigValueProblem::of(Kind::DoubleQuote), "double-quote", "contains a double quote"},
      {ConfigValueProblem::of(Kind::DollarSign), "dollar-sign", "contains a dollar sign"},
      {ConfigValueProblem::of(Kind::SeparatorCharacter), "separator", "contains a separator character"},
      {ConfigValueProblem::of(Kind::UnknownLanguage), "unknown-language", "names an unknown language"},
      {ConfigValueProblem::of(Kind::NotGraphicAscii), "not-graphic-ascii", "is not graphic ASCII (0x21-0x7E)"},
      {ConfigValueProblem::of(Kind::UnacceptablePassword), "invalid-password", "is not an acceptable password"},
      {ConfigValueProblem::of(Kind::UnacceptableServerName), "invalid-server-name",
       "is not an acceptable server name"},
      {ConfigValueProblem::of(Kind::NotCp932), "not-representable-in-cp932",
       "contains a character that Shift_JIS (CP932) cannot represent"},
      {ConfigValueProblem::of(Kind::UnacceptableUserName), "invalid-username", "is not an acceptable username"},
      {ConfigValueProblem::of(Kind::RepeatedName), "duplicate-name", "repeats another name"},
      {ConfigValueProblem::of(Kind::TooLong), "too-long", "is too long"},
      {ConfigValueProblem::of(Kind::ChangedByNormalization), "channel-name-changed-by-normalization",
       "changes when normalized as a channel name"},
      {ConfigValueProblem::of(Kind::UnacceptableChannelName), "invalid-channel-name",
       "is not an acceptable channel name"},
      {ConfigValueProblem::of(Kind::TooSmallForForceEnter), "too-small-for-force-enter-channel",
       "is too small for a force-enter channel"},
      {ConfigValueProblem::of(Kind::UnknownBits), "unknown-user-mode-bits", "sets bits with no known meaning"},
      {ConfigValueProblem::numbered(Kind::BadFilenamePiece, 3), "invalid-filename-rule",
       "piece 3 (counting every '|'-separated piece, empty ones included) is not a usable filename rule"},
      {ConfigValueProblem::naming(Kind::ItemCountDiffers, kRedirected), "item-count-differs-from",
       "has a different number of items from [Other2] RedirectedServer"},
      {ConfigValueProblem::numbered(Kind::ItemNotZeroOrOne, 2), "item-not-0-or-1", "item 2 is neither 0 nor 1"},
      {ConfigValueProblem::numbered(Kind::ItemNeverMatchesHostPort, 1), "unmatchable-redirect-entry",
       "item 1 can never match a lowercase host:port"},
      {ConfigValueProblem::of(Kind::LongerThanReadBuffer), "longer-than-ini-read-buffer",
       "is longer than 2047 bytes in CP932 (the INI read buffer)"},
      {ConfigValueProblem::of(Kind::EnclosedInQuotes), "enclosed-in-quotes",
       "is enclosed in matching quotes that an INI reader may strip"},
      {ConfigValueProblem::of(Kind::Rejected), "rejected-by-korvane", "was rejected by Korvane"},
  };
  ASSERT_EQ(std::size(rows), kConfigValueProblemCount);
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(static_cast<std::size_t>(row.problem.kind), i);
    EXPECT_EQ(config_value_problem_id(row.problem.kind), row.id);
    EXPECT_EQ(display_config_value_problem(row.problem), row.text);
    ids.insert(row.id);
  }
  EXPECT_EQ(ids.size(), kConfigValueProblemCount);
}

TEST(ConfigValueError, RendersTheKeyWithOrWithoutItsLine) {
  const FaceNapConfigValueError missing{std::nullopt, ConfigValueProblem::of(Kind::Missing), {"Server", "ReportHost"}};
  EXPECT_EQ(config_value_error_text(missing), "FaceNap config [Server] ReportHost: the key is missing");
  const FaceNapConfigValueError repeated{12, ConfigValueProblem::of(Kind::RepeatedPort), {"Server", "Ports"}};
  EXPECT_EQ(config_value_error_text(repeated), "FaceNap config [Server] Ports (line 12) repeats a port");

  // The import error carries the refusal and renders the same line.
  const auto error = FaceNapImportError::config(config_value_refusal(repeated));
  EXPECT_EQ(display_import_error(error), "FaceNap config [Server] Ports (line 12) repeats a port");
}

}  // namespace
}  // namespace korvane::facenap
