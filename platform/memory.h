// How the process's allocator treats large blocks.
#pragma once

namespace platform {

// Blocks of 1 MB and more (frames, their planes) get pages of their own, given back to the
// system when freed. The C library otherwise raises that bound to the largest block freed
// so far, after which such blocks come from the shared heap, where freeing them leaves
// holes it keeps: each tracking run of a long shot then left tens of MB behind. Once per
// process; later calls do nothing. Without that C library, nothing.
void KeepLargeBlocksMapped();

}  // namespace platform
