// Whether a write would wait on another process: a file written in place (PendingFile's
// in-place road) is written under an exclusive lock, and another process's lock on it
// holds the write back. An interface that must stay responsive asks first and waits where
// the user can see the wait and give it up, rather than in the write.
#pragma once

#include <string>

namespace platform {

// True when `path` would be written in place and another process (or another open file of
// this one) holds a lock (flock) on the file it reaches, so that the write would wait now.
// False otherwise: a file replaced by a rename takes no lock, and a target that cannot be
// proven now is left for the write to refuse with its reason. Takes no lock of its own
// beyond the moment of asking.
bool WriteWaitsForLock(const std::string& path);

}  // namespace platform
