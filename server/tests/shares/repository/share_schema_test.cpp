#include <gtest/gtest.h>

#include "shares/repository/share_schema.hpp"

namespace korvane::shares::schema_test {

TEST(ShareSchema, HoldsEightStatementsOfTheFixedLengths) {
  auto schema = share_schema_statements();
  const std::array<std::size_t, 8> lengths = {1559, 98, 99, 159, 44, 39, 307, 291};
  for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(schema->statements[i].size(), lengths[i]) << i;
  EXPECT_EQ(kShareCountsTable.size(), 454u);
  EXPECT_EQ(schema->version, 13u);
  EXPECT_EQ(schema.get(), share_schema_statements().get());
}

TEST(ShareSchema, DigestCoversLengthPrefixedStatements) {
  auto schema = build_share_schema();
  EXPECT_EQ(schema.digest, share_schema_sha256(schema.statements));
  EXPECT_NE(schema.digest, (std::array<std::uint8_t, 32>{}));
  // A length prefix is part of the input: moving a byte between two statements changes it.
  auto moved = schema.statements;
  moved[4] += moved[5].front();
  moved[5].erase(0, 1);
  EXPECT_NE(share_schema_sha256(moved), schema.digest);
  auto changed = schema.statements;
  changed[7][0] = 's';
  EXPECT_NE(share_schema_sha256(changed), schema.digest);
}

}  // namespace korvane::shares::schema_test
