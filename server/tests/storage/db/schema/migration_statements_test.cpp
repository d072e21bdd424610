#include "storage/db/schema/migration_statements.hpp"

#include <gtest/gtest.h>

#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/schema_forms.hpp"
#include "settings/documents/point_settings.hpp"

namespace korvane::db::schema {
namespace {

// The stated byte lengths of every step statement: a changed space or line break shows here.
TEST(MigrationStatements, EveryTextHasItsStatedLength) {
  const struct {
    std::string_view name;
    std::string_view text;
    std::size_t length;
  } cases[] = {
      {"v01_s1", sql::v01_s1.text, 848},
      {"v02_s1", sql::v02_s1.text, 178},
      {"v04_s1", sql::v04_s1.text, 494},
      {"v05_s1", sql::v05_s1.text, 520},
      {"v05_s2", sql::v05_s2.text, 146},
      {"v06_s1", sql::v06_s1.text, 152},
      {"v08_s1", sql::v08_s1.text, 178},
      {"v08_s2", sql::v08_s2.text, 91},
      {"v09_s1", sql::v09_s1.text, 282},
      {"v09_s2", sql::v09_s2.text, 76},
      {"v10_s1", sql::v10_s1.text, 456},
      {"v10_s2", sql::v10_s2.text, 93},
      {"v11_s1", sql::v11_s1.text, 228},
      {"v12_s1", sql::v12_s1.text, 196},
      {"v12_s2", sql::v12_s2.text, 62},
      {"v12_s3", sql::v12_s3.text, 205},
      {"v12_s4", sql::v12_s4.text, 72},
      {"v13_s1", sql::v13_s1.text, 106},
      {"v13_s2", sql::v13_s2.text, 83},
      {"v13_s3", sql::v13_s3.text, 155},
      {"v13_s4", sql::v13_s4.text, 155},
      {"v13_s5", sql::v13_s5.text, 155},
      {"v13_s6", sql::v13_s6.text, 159},
      {"v13_s7", sql::v13_s7.text, 159},
      {"v13_s8", sql::v13_s8.text, 159},
      {"v14_s1", sql::v14_s1.text, 237},
      {"v15_s1", sql::v15_s1.text, 79},
      {"v15_s2", sql::v15_s2.text, 182},
      {"v15_s3", sql::v15_s3.text, 182},
      {"v15_s4", sql::v15_s4.text, 182},
      {"v16_s1", sql::v16_s1.text, 521},
      {"v16_s2", sql::v16_s2.text, 358},
      {"v16_s3", sql::v16_s3.text, 167},
      {"v16_s4", sql::v16_s4.text, 61},
      {"v17_s1", sql::v17_s1.text, 163},
      {"v17_s2", sql::v17_s2.text, 163},
      {"v17_s3", sql::v17_s3.text, 163},
      {"v17_s4", sql::v17_s4.text, 160},
      {"v17_s5", sql::v17_s5.text, 160},
      {"v17_s6", sql::v17_s6.text, 160},
      {"v18_s1", sql::v18_s1.text, 58},
      {"v18_s2", sql::v18_s2.text, 134},
      {"v18_s3", sql::v18_s3.text, 111},
      {"v18_s4", sql::v18_s4.text, 113},
      {"v18_s5", sql::v18_s5.text, 70},
      {"v18_s6", sql::v18_s6.text, 247},
      {"v18_s7", sql::v18_s7.text, 95},
      {"v19_s1", sql::v19_s1.text, 160},
      {"v19_s2", sql::v19_s2.text, 76},
      {"v19_s3", sql::v19_s3.text, 176},
      {"v19_s4", sql::v19_s4.text, 176},
      {"v19_s5", sql::v19_s5.text, 176},
      {"v20_s1", sql::v20_s1.text, 146},
      {"v20_s2", sql::v20_s2.text, 155},
      {"v20_s3", sql::v20_s3.text, 120},
      {"v23_s1", sql::v23_s1.text, 62},
      {"v23_s2", sql::v23_s2.text, 146},
      {"v23_s3", sql::v23_s3.text, 124},
      {"v23_s4", sql::v23_s4.text, 36},
      {"v23_s5", sql::v23_s5.text, 231},
      {"v24_s1", sql::v24_s1.text, 162},
      {"v25_s1", sql::v25_s1.text, 261},
      {"v26_s1", sql::v26_s1.text, 349},
      {"v27_s1", sql::v27_s1.text, 153},
      {"v28_s1", sql::v28_s1.text, 106},
      {"v28_s2", sql::v28_s2.text, 164},
      {"v28_s3", sql::v28_s3.text, 164},
      {"v29_s1", sql::v29_s1.text, 55},
      {"v29_s2", sql::v29_s2.text, 620},
      {"v29_s3", sql::v29_s3.text, 327},
      {"v29_s4", sql::v29_s4.text, 29},
      {"v29_s5", sql::v29_s5.text, 182},
      {"v29_s6", sql::v29_s6.text, 182},
      {"v29_s7", sql::v29_s7.text, 182},
      {"v29_s8", sql::v29_s8.text, 67},
      {"v29_s9", sql::v29_s9.text, 326},
      {"v29_s10", sql::v29_s10.text, 174},
      {"v29_s11", sql::v29_s11.text, 35},
      {"v30_s1", sql::v30_s1.text, 143},
      {"v31_s1", sql::v31_s1.text, 127},
      {"v32_s1", sql::v32_s1.text, 171},
      {"v33_s1", sql::v33_s1.text, 612},
      {"v34_s1", sql::v34_s1.text, 732},
      {"v35_s1", sql::v35_s1.text, 1094},
      {"v36_s1", sql::v36_s1.text, 126},
      {"v37_s1", sql::v37_s1.text, 72},
      {"v38_s1", sql::v38_s1.text, 114},
      {"v39_s1", sql::v39_s1.text, 111},
      {"v39_s2", sql::v39_s2.text, 54},
      {"v40_s1", sql::v40_s1.text, 116},
      {"v41_s1", sql::v41_s1.text, 236},
      {"v41_s2", sql::v41_s2.text, 75},
      {"v42_s1", sql::v42_s1.text, 119},
      {"v43_s1", sql::v43_s1.text, 118},
      {"v44_s1", sql::v44_s1.text, 112},
      {"v44_s2", sql::v44_s2.text, 83},
      {"v45_s1", sql::v45_s1.text, 139},
      {"v45_s2", sql::v45_s2.text, 140},
      {"v46_s1", sql::v46_s1.text, 167},
      {"v47_s1", sql::v47_s1.text, 379},
      {"v48_s1", sql::v48_s1.text, 331},
      {"v49_s1", sql::v49_s1.text, 140},
      {"v50_s1", sql::v50_s1.text, 271},
      {"v51_s1", sql::v51_s1.text, 328},
      {"v51_s2", sql::v51_s2.text, 254},
      {"v52_s1", sql::v52_s1.text, 232},
      {"v53_s1", sql::v53_s1.text, 223},
      {"v54_s1", sql::v54_s1.text, 124},
      {"v54_s2", sql::v54_s2.text, 90},
      {"v54_s3", sql::v54_s3.text, 74},
      {"v55_s1", sql::v55_s1.text, 188},
      {"v59_s1", sql::v59_s1.text, 115},
      {"v60_s1", sql::v60_s1.text, 58},
      {"v60_s2", sql::v60_s2.text, 107},
      {"v61_s1", sql::v61_s1.text, 629},
      {"v62_s1", sql::v62_s1.text, 486},
      {"v63_s1", sql::v63_s1.text, 61},
      {"v63_s2", sql::v63_s2.text, 52},
      {"v63_s3", sql::v63_s3.text, 220},
      {"v63_s4", sql::v63_s4.text, 24},
      {"v64_s1", sql::v64_s1.text, 55},
      {"v64_s2", sql::v64_s2.text, 58},
      {"v64_s3", sql::v64_s3.text, 58},
      {"v64_s4", sql::v64_s4.text, 67},
      {"v64_s5", sql::v64_s5.text, 68},
      {"v64_s6", sql::v64_s6.text, 54},
      {"v64_s7", sql::v64_s7.text, 55},
      {"v64_s8", sql::v64_s8.text, 53},
      {"v64_s9", sql::v64_s9.text, 69},
      {"v64_s10", sql::v64_s10.text, 70},
      {"v64_s11", sql::v64_s11.text, 61},
      {"v65_s1", sql::v65_s1.text, 298},
      {"v66_s1", sql::v66_s1.text, 204},
      {"v66_s2", sql::v66_s2.text, 1115},
      {"v66_s3", sql::v66_s3.text, 210},
      {"v66_s4", sql::v66_s4.text, 421},
      {"v66_s5", sql::v66_s5.text, 530},
      {"v66_s6", sql::v66_s6.text, 152},
      {"v66_s7", sql::v66_s7.text, 463},
      {"v66_s8", sql::v66_s8.text, 483},
      {"v66_s9", sql::v66_s9.text, 514},
      {"v66_s10", sql::v66_s10.text, 463},
      {"v66_s11", sql::v66_s11.text, 479},
      {"v66_s12", sql::v66_s12.text, 597},
      {"v66_s13", sql::v66_s13.text, 315},
      {"v66_s14", sql::v66_s14.text, 264},
      {"v66_s15", sql::v66_s15.text, 230},
      {"v66_s16", sql::v66_s16.text, 250},
      {"v66_s17", sql::v66_s17.text, 274},
      {"v66_s18", sql::v66_s18.text, 223},
      {"v66_s19", sql::v66_s19.text, 455},
      {"v66_s20", sql::v66_s20.text, 509},
      {"v66_s21", sql::v66_s21.text, 506},
      {"v66_s22", sql::v66_s22.text, 455},
      {"v66_s23", sql::v66_s23.text, 457},
      {"v66_s24", sql::v66_s24.text, 471},
      {"v66_s25", sql::v66_s25.text, 517},
      {"v66_s26", sql::v66_s26.text, 457},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.text.size(), tc.length) << tc.name;
  EXPECT_EQ(open_nap_settings::kDefaultPointSettingsJson.size(), 454u);
}

TEST(MigrationStatements, TheStoredFormsHaveTheirStatedLengths) {
  const struct {
    std::string_view name;
    const std::string& form;
    std::size_t length;
  } cases[] = {
      {"linked_servers v18", forms::linked_servers_v18(), 543},
      {"linked_servers v29", forms::linked_servers_v29(), 620},
      {"linked_servers v54", forms::linked_servers_v54(), 762},
      {"linked_servers v55", forms::linked_servers_v55(), 914},
      {"linked_servers v59", forms::linked_servers_v59(), 993},
      {"server_link_settings v18", forms::server_link_settings_v18(), 247},
      {"server_link_settings v29", forms::server_link_settings_v29(), 326},
      {"server_link_settings v31", forms::server_link_settings_v31(), 411},
      {"server_link_settings v39", forms::server_link_settings_v39(), 480},
      {"server_link_settings v40", forms::server_link_settings_v40(), 554},
      {"server_link_settings v53", forms::server_link_settings_v53(), 735},
      {"user_link_sync v16", forms::user_link_sync_v16(), 521},
      {"user_link_sync v63", forms::user_link_sync_v63(), 648},
      {"metric_buckets v10", forms::metric_buckets_v10(), 456},
      {"metric_buckets v64", forms::metric_buckets_v64(), 728},
      {"admin_access_policy v62", forms::admin_access_policy_v62(), 234},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.form.size(), tc.length) << tc.name;
}

TEST(MigrationStatements, StepNamesAreTheHistoryChecksums) {
  EXPECT_EQ(migration_name(1), "foundation-v1");
  EXPECT_EQ(migration_name(33), "announcement-sender-guard-v33");
  EXPECT_EQ(migration_name(65), "user-online-rates-v65");
  EXPECT_EQ(migration_name(66), "registered-user-rows-v66");
  EXPECT_EQ(migration_name(0), "");
  EXPECT_EQ(migration_name(67), "");
}

}  // namespace
}  // namespace korvane::db::schema
