#pragma once
// Transparent huge pages for the large buffers a reader fills at once (the users file's records,
// names and duplicate index, tens of megabytes at the file limit). Where the system leaves huge
// pages to the program, as it does by default, each 4 KiB page of such a buffer costs a fault on
// its first write; a 2 MiB page costs one where 4 KiB pages cost 512. For this module's readers.

#include <cstddef>

namespace korvane::facenap {

// Advises the whole 2 MiB pages inside [data, data + bytes), which should not have been written
// yet. A system without transparent huge pages, or one that refuses, changes only the time.
void advise_huge_pages(const void* data, std::size_t bytes);

}  // namespace korvane::facenap
