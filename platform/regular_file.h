// Opening a file the program reads as a whole (a frame, a list, a configuration file, a
// project): only a regular file is read, reached through links or not. A pipe, a device or a
// socket named by mistake would block the open or never end; it is refused with a reason.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Opens `path` read-only without waiting for a writer on a pipe, and keeps the descriptor
// only when it is a regular file. -1 otherwise, with *why (when given) saying which: "cannot
// be opened: " and the system's reason, "is a folder" or "is not a regular file (a device,
// pipe or socket)".
int OpenRegularFile(const char* path, std::string* why);

// Reads the whole regular file `path` into *text, refusing one of more than max_bytes
// ("is larger than N MB") and the files OpenRegularFile refuses.
bool ReadRegularFile(const char* path, std::size_t max_bytes, std::string* text, std::string* why);

}  // namespace platform
