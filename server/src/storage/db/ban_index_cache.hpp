#pragma once
// The current ban index (bans::BanIndex) of one main database, shared by every copy of its
// MainDatabase handle. The login ban check asks for the current index; any store code that
// commits a ban change calls note_change after the commit.

#include "storage/db/snapshot_cache.hpp"

namespace korvane::bans {
class BanIndex;
}  // namespace korvane::bans

namespace korvane::db {

using BanIndexCache = SnapshotCache<bans::BanIndex>;

}  // namespace korvane::db
