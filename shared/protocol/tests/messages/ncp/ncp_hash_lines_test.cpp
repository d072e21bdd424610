#include "messages/ncp/ncp_hash_lines.hpp"

#include <gtest/gtest.h>

#include "digest.hpp"
#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

const RootHash kRoot = [] {
  RootHash root{};
  for (std::size_t i = 0; i < root.size(); ++i) root[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return root;
}();
const std::string R = hex_digest(kRoot);

TEST(HexDigest, RoundTripsAndIsStrict) {
  EXPECT_EQ(hex_digest(RootHash{}), std::string(64, '0'));
  EXPECT_EQ(parse_hex_digest(std::string(64, '0')), RootHash{});
  EXPECT_EQ(parse_hex_digest(R), kRoot);
  std::string upper = R;
  upper[upper.find_first_of("abcdef")] -= 32;
  EXPECT_FALSE(parse_hex_digest(upper));
  EXPECT_FALSE(parse_hex_digest(R.substr(1)));
  EXPECT_FALSE(parse_hex_digest(R + "0"));
}

TEST(DecimalU64, DigitsOnlyWithoutOverflow) {
  EXPECT_EQ(parse_decimal_u64("007"), 7u);
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  for (const std::string_view bad : {"18446744073709551616", "", "+1", "1 ", "-0"}) {
    EXPECT_FALSE(parse_decimal_u64(bad)) << bad;
  }
}

TEST(HashLines, WriteTheirLayouts) {
  EXPECT_EQ(format_hash_end_line(kRoot, 0), "end " + R + " 0");
  EXPECT_EQ(format_piece_challenge_line(kRoot, 12), R + " 12");
  EXPECT_EQ(format_hash_removed_line(3, kRoot), "removed 3 " + R);
  EXPECT_EQ(format_hash_reject_line(4, std::nullopt), "reject 4");
  EXPECT_EQ(format_hash_reject_line(4, "too big"), testing::q("reject 4 Qtoo bigQ"));
  EXPECT_EQ(format_hash_line(kRoot), "hash " + R);
}

TEST(PieceProofReply, ReadsAbsentAndProofForms) {
  const auto absent = parse_piece_proof_reply(Bytes::copy_of("absent " + R + " 5"));
  ASSERT_TRUE(absent.has_value());
  ASSERT_TRUE(std::holds_alternative<PieceAbsent>(*absent));
  EXPECT_EQ(std::get<PieceAbsent>(*absent).piece, 5u);
  EXPECT_EQ(std::get<PieceAbsent>(*absent).root, kRoot);

  const auto empty_path = parse_piece_proof_reply(Bytes::copy_of("proof " + R + " 0 0 3 abc"));
  ASSERT_TRUE(empty_path.has_value());
  const auto& proof = std::get<PieceProof>(*empty_path);
  EXPECT_EQ(proof.piece, 0u);
  EXPECT_TRUE(proof.path.empty());
  EXPECT_EQ(proof.data, "abc");

  const auto one_hash = parse_piece_proof_reply(Bytes::copy_of("proof " + R + " 1 1 " + R + " 2 xy"));
  ASSERT_TRUE(one_hash.has_value());
  EXPECT_EQ(std::get<PieceProof>(*one_hash).path, std::vector<RootHash>{kRoot});
  EXPECT_EQ(std::get<PieceProof>(*one_hash).data, "xy");

  const auto spaces = parse_piece_proof_reply(Bytes::copy_of("proof " + R + " 0 0 5 a b  "));
  ASSERT_TRUE(spaces.has_value());
  EXPECT_EQ(std::get<PieceProof>(*spaces).data, "a b  ");
}

TEST(PieceProofReply, RefusesEverythingElse) {
  const std::vector<std::string> invalid = {
      "absent " + R + " ",
      "absent " + R,
      "absent " + R + " +5",
      "absent " + R.substr(1) + " 5",
      "absent " + R + "  5",
      "proof " + R + " 0 0 3 ab",
      "proof " + R + " 0 0 3 abcd",
      "proof " + R + " 0 0 0 ",
      "proof " + R + " 0 0 3",
      "proof " + R + " 0 1 3 abc",
      "proof " + R + " 0 2 " + R + " 1 x",
      "proof " + R + "  0 0 1 x",
      "proof " + R + " x 0 1 x",
      "Proof " + R + " 0 0 1 x",
      "absent",
      "",
  };
  for (const auto& text : invalid) {
    EXPECT_FALSE(parse_piece_proof_reply(Bytes::copy_of(text))) << text;
  }
}

TEST(VerifyPieceProof, ChecksLengthsDepthAndTheHashPath) {
  const std::string full(16384, 'a');
  const auto leaf0 = encoding::sha256(full);
  EXPECT_TRUE(verify_piece_proof(leaf0, 16384, 0, {}, full));
  EXPECT_FALSE(verify_piece_proof(leaf0, 16384, 1, {}, full));
  EXPECT_FALSE(verify_piece_proof(leaf0, 16384, 0, {}, full.substr(1)));

  const auto leaf1 = encoding::sha256("b");
  const auto root2 = encoding::hash_digest_pair(leaf0, leaf1);
  const std::vector<RootHash> path0{leaf1};
  const std::vector<RootHash> path1{leaf0};
  EXPECT_TRUE(verify_piece_proof(root2, 16385, 1, path1, "b"));
  EXPECT_TRUE(verify_piece_proof(root2, 16385, 0, path0, full));
  EXPECT_FALSE(verify_piece_proof(root2, 16385, 1, path1, "bb"));
  EXPECT_FALSE(verify_piece_proof(root2, 16385, 1, {}, "b"));
  EXPECT_FALSE(verify_piece_proof(root2, 16385, 1, path0, "b"));

  // Three full pieces: depth 2; piece 2's sibling at level 0 stands in for the missing leaf.
  const auto leaf2 = encoding::sha256(std::string(16384, 'c'));
  const RootHash filler{};
  const auto left = encoding::hash_digest_pair(leaf0, leaf0);
  const auto right = encoding::hash_digest_pair(leaf2, filler);
  const auto root3 = encoding::hash_digest_pair(left, right);
  const std::vector<RootHash> path2{filler, left};
  EXPECT_TRUE(verify_piece_proof(root3, 3 * 16384, 2, path2, std::string(16384, 'c')));
  EXPECT_FALSE(verify_piece_proof(root3, 3 * 16384, 2, std::vector<RootHash>{filler},
                                  std::string(16384, 'c')));
  EXPECT_FALSE(verify_piece_proof(RootHash{}, 0, 0, {}, ""));
}

}  // namespace
}  // namespace korvane::protocol
