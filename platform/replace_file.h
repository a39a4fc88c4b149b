// Replacing a file as a whole: the new content is written under a temporary name in the
// target's directory and renamed over the target only once it is complete, so a reader (or
// a crash, or a full disk) sees either the old file or the new one, never a mix.
//
// Temporary files that are neither renamed nor removed yet are remembered, so that
// RemoveTempFilesOnSignals can take them away when the process is interrupted or
// terminated: a killed save leaves the target as it was and no stray file beside it. Only
// a process killed outright (SIGKILL, a crash) leaves its temporary file behind; the names
// carry a random part, so such a stray file never stands in a later run's way.
#pragma once

#include <string>

namespace platform {

// Creates an empty file that did not exist before, readable and writable by the owner only,
// in path's directory (so that ReplaceFile stays a rename within one file system): path's
// file name, cut short where needed to keep within the file system's name length, then
// ".~" and eight random letters and digits. False when none can be created (missing
// directory, no permission; errno tells why).
bool CreateTempFileFor(const std::string& path, std::string* temp);

// Makes `from` durable on disk and renames it over `to`. It takes `to`'s permission bits
// and, where the process may set them, its owner and group; a new `to` gets the bits a plain
// creation would give (0666 less the umask). False (nothing renamed) on any failure; `from`
// is then left for the caller to remove with RemoveTempFile.
bool ReplaceFile(const std::string& from, const std::string& to);

// Removes a temporary file of CreateTempFileFor that is not wanted any more.
void RemoveTempFile(const std::string& temp);

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGXFSZ (those whose action is still
// the default) that remove every pending temporary file and then end the process by the
// same signal, as it would have ended without them.
void RemoveTempFilesOnSignals();

// One file written as a whole: Create makes the temporary file beside the target, the
// caller writes path(), Commit renames it over the target. Until Commit succeeds the
// target is untouched; a file not committed is removed by Discard or the destructor.
//
// A target that is a symbolic link is written through it: the file it points to is
// replaced (a dangling link's target is created) and the link stays. Where no temporary
// file can stand in, path() is the target itself, written in place, and Commit only
// confirms: a target that is not a regular file (a device, a pipe), a file with further
// hard links (all its names keep showing one file), and a file the user may write in a
// folder that takes no new file.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Discards an earlier uncommitted file first. False when the target can be written
  // neither way (errno tells why).
  bool Create(const std::string& target);
  // The file to write; empty when none is pending.
  const std::string& path() const { return temp_; }
  // True when path() is the target itself.
  bool in_place() const { return in_place_; }
  // ReplaceFile onto the target; on failure the temporary file is removed as well.
  bool Commit();
  void Discard();

 private:
  std::string target_;
  std::string temp_;
  bool in_place_ = false;
};

}  // namespace platform
