// Giving the memory the process has freed back to the system.
#pragma once

namespace platform {

// Returns the free pages of the C library's heap to the system. A tracking run frees
// hundreds of MB of frames, pyramids and feature pictures; the library keeps the holes they
// leave resident, so each run of a long shot left tens of MB behind. Cheap next to a run
// (one walk over the heap's free lists). Without that C library, nothing.
void ReturnFreedMemory();

}  // namespace platform
