#pragma once
// Which operator's text table is current, for holders of texts rendered once.

namespace korvane::protocol_text {

// Names the current stored-text table (nullptr while none is current); it changes with every
// install or swap, since tables are never freed. Texts rendered earlier can be told stale by it.
const void* protocol_text_table_stamp();

}  // namespace korvane::protocol_text
