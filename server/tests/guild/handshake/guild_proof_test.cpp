#include "guild/handshake/guild_proof.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::guild {
namespace {

std::string bytes_of(std::size_t count, char byte) { return std::string(count, byte); }

TEST(GuildProof, HmacMatchesTheRfc4231Vectors) {
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {bytes_of(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {bytes_of(20, '\xaa'), bytes_of(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      // A key longer than the 64-byte block is hashed first.
      {bytes_of(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hmac_sha256_hex(c.key, c.data), c.mac) << c.data;
}

GuildTranscript alpha_beta() {
  return GuildTranscript{"Alpha",
                         "beta",
                         std::string(32, '1'),
                         std::string(32, '2'),
                         1,
                         "chat,im,search,browse,xfer",
                         "chat,im,search,browse,xfer",
                         "-",
                         "Bt"};
}

TEST(GuildProof, TranscriptFoldsOnlyTheServerNamesAndNamesTheRole) {
  EXPECT_EQ(guild_transcript_text(GuildRole::Acceptor, alpha_beta()),
            "GUILD1 acceptor alpha beta " + std::string(32, '1') + " " + std::string(32, '2') +
                " 1 chat,im,search,browse,xfer chat,im,search,browse,xfer - Bt");
  const protocol::SecretBytes key("a-65-byte-key-" + std::string(51, 'k'));
  const std::string initiator = compute_guild_proof(key, GuildRole::Initiator, alpha_beta());
  const std::string acceptor = compute_guild_proof(key, GuildRole::Acceptor, alpha_beta());
  EXPECT_EQ(initiator.size(), 64u);
  EXPECT_NE(initiator, acceptor);
  EXPECT_EQ(acceptor, hmac_sha256_hex(key.expose().view(), guild_transcript_text(GuildRole::Acceptor, alpha_beta())));
  GuildTranscript shouted = alpha_beta();
  shouted.initiator_server_name = "ALPHA";
  EXPECT_EQ(compute_guild_proof(key, GuildRole::Initiator, shouted), initiator);
  GuildTranscript other = alpha_beta();
  other.initiator_server_name = "alpha2";
  EXPECT_NE(compute_guild_proof(key, GuildRole::Initiator, other), initiator);
  GuildTranscript abbreviation_case = alpha_beta();
  abbreviation_case.acceptor_abbreviation = "BT";
  EXPECT_NE(compute_guild_proof(key, GuildRole::Initiator, abbreviation_case), initiator);
}

TEST(GuildProof, ComparesWholeProofsOnly) {
  const std::string proof(64, 'a');
  EXPECT_TRUE(guild_proofs_equal(proof, proof));
  EXPECT_FALSE(guild_proofs_equal(proof.substr(0, 63), proof));
  EXPECT_FALSE(guild_proofs_equal(proof + "a", proof));
  EXPECT_FALSE(guild_proofs_equal(proof.substr(0, 63) + "b", proof));
}

TEST(GuildProof, NoncesAreFreshLowerCaseHex) {
  const auto first = generate_guild_nonce();
  const auto second = generate_guild_nonce();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
}

TEST(GuildProof, NegotiatesTheCapabilitiesBothSidesName) {
  struct Case {
    std::string peer;
    std::vector<std::uint8_t> negotiated;
  };
  const Case cases[] = {
      {"xfer,chat,chat", {0, 4}},
      {"-", {}},
      {"CHAT,video", {}},
      {std::string(kGuildCapabilityText), {0, 1, 2, 3, 4, 5}},
      // A peer built to the protocol alone names none of this server's own words.
      {"chat,im,search,browse,xfer", {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(negotiate_guild_capabilities(kGuildCapabilityText, c.peer), c.negotiated) << c.peer;
  const std::vector<std::uint8_t> none;
  EXPECT_EQ(format_guild_capabilities(none), "-");
  const std::vector<std::uint8_t> announced{0, 1, 3, 2, 4, 5};
  EXPECT_EQ(format_guild_capabilities(announced), kGuildCapabilityText);
}

}  // namespace
}  // namespace korvane::guild
