// Replacing a file as a whole: the new content is completed first, beside the target or
// in memory, and only a whole file takes the target's place, so that a failed writer, a
// full disk or an interrupted run leaves the earlier file as it was.
//
// Temporary files that are neither renamed nor removed yet are remembered, so that
// RemoveTempFilesOnSignals can take them away when the process is interrupted or
// terminated: a killed save leaves the target as it was and no stray file beside it. Only
// a process killed outright (SIGKILL, a power cut) leaves its temporary file behind; the
// names carry a random part, so such a stray file never stands in a later run's way.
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

// The name a write to `path` reaches: the file at the end of a chain of symbolic links in
// the last component (a dangling link's target is the name to create), `path` itself when
// it is no link. A name of an open stream (DescriptorNamed) ends the chain: a write there
// goes to the stream, not to the file or pipe it leads to. 0, or why the chain cannot be
// followed (*file then names where it broke).
int FollowLinks(const std::string& path, std::string* file);

// The descriptor `path` stands for when it names one of this process's open streams
// rather than a file: /dev/stdin, /dev/stdout, /dev/stderr (0, 1, 2), /dev/fd/N,
// /proc/self/fd/N, /proc/thread-self/fd/N and /proc/<this process>/fd/N, slashes doubled
// or "." components as the system reads them; -1 for any other name. Told by the name
// alone, so that it holds where /proc is not mounted.
int DescriptorNamed(const std::string& path);

// How long a write to a file written in place waits for a lock held by another process
// before it gives up and leaves the file as it was; and how long any wait on another
// process lasts before it is said (SetWaitNotice). An interface that waits for the lock
// itself, where the user can see it (WriteWaitsForLock), keeps to the same figures.
constexpr int kLockWaitLimitSeconds = 60;
constexpr int kWaitSaidAfterSeconds = 1;

// Where a write waits on another process (a lock another process holds on a target written
// in place, a named pipe that nobody reads yet), `notice` is called from the writing
// thread once the wait has lasted kWaitSaidAfterSeconds, with a sentence that names the
// file and why; and when a lock wait is given up. Nothing is said while none is set (null).
void SetWaitNotice(void (*notice)(const std::string& sentence));

// Test hooks: defined only in a build with tests (KALVEX_TEST_HOOKS); the shipped program
// has none, and calling one there does not link.

// For tests, the lock wait's limit instead of kLockWaitLimitSeconds.
void SetLockWaitLimitForTest(double seconds);

// The steps of writing a regular file in place (PendingFile), in their order: the room
// reserved for the new content and the earlier file read into memory (both before the
// target is changed), the part beyond the old end, the overwrite of the old range, the
// sync of both, and for a shorter new file the cut to its length and the sync of the cut.
enum class InPlaceStep { kReserve, kKeepAside, kTail, kOverwrite, kSync, kCut, kSyncCut };

// For tests, a fault at a step: `fault` is called in the writing thread just before each
// system call a step makes (the reservation, each piece read or written, the cut, the
// sync), from kTail on with every signal held back. A signal it raises there is pending
// from then on, as one that arrived then; a non-zero result fails that call with that errno
// instead of making it. None while null.
void SetInPlaceFaultForTest(int (*fault)(InPlaceStep step));

// For tests, the memory an in-place write takes as free (FreeMemory's figure otherwise);
// negative: measured again.
void SetFreeMemoryForTest(long long bytes);

// Why an in-place write of a regular file was given up before the target was changed,
// where the reason is not the write itself: the earlier file could not be read into memory
// to be kept aside, no room could be reserved for the new content, or keeping the earlier
// file aside needs more memory than can be spared (MemoryToSpare). The user is told so in
// its own words.
struct InPlaceRefusal {
  enum class Kind { kNone, kReadEarlier, kReserveRoom, kMemory };
  Kind kind = Kind::kNone;
  std::string target;    // the file written (links followed)
  int error = 0;         // the system's reason (ENOMEM where memory was short)
  long long needed = 0;  // kMemory: the bytes to keep aside
  long long free = -1;   // kMemory: the bytes free then; -1 where the system refused them
};

// The refusal of this thread's last PendingFile::Commit (kind kNone where it was not
// refused so), which goes with the errno that Commit left: the writers report a failed
// write by errno and a word of their own, through several calls, and this is the rest of
// that report for whoever tells the user (FindWriteProblem). Only the thread's next Commit
// changes it; other threads' writes never do.
InPlaceRefusal CommitRefusal();

// Installs handlers for every signal whose default action ends the process (SIGHUP,
// SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM, SIGXFSZ, the real-time signals, ...; those
// whose action is still the default) that remove every pending temporary file and then
// end the process by the same signal, as it would have ended without them.
void RemoveTempFilesOnSignals();

// One file written as a whole: Create prepares the file to write, path() names it, Commit
// puts it in the target's place. Until Commit the target is neither opened nor changed; a
// file not committed is dropped by Discard or the destructor. path() is a name under
// /proc/self/fd (the file is held open), so any writer that opens a path can write it and
// a target whose path is near the system's length limit still has one; where /proc is not
// mounted it is the file's own name (Create refuses a target whose file would have none).
//
// Three roads to the target, chosen by Create so that it also proves the target can be
// written (a caller may Create and Discard to check a target before long work):
//  - Renamed: a temporary file beside the target (CreateTempFileFor's name), renamed over
//    it by Commit (ReplaceFile's rules for permission bits and owner). A target that is a
//    symbolic link is written through it: the file it points to is replaced (a dangling
//    link's target is created) and the link stays.
//  - In place, where a rename cannot stand in: a target that is not a regular file (a
//    device, a pipe), a file with further hard links (all its names keep showing one
//    file), and a file the user may write where the kernel would refuse the rename (a
//    folder that takes no new file, another user's file in a sticky folder, a file mounted
//    over another). The content is completed in memory (without /proc, in a private
//    temporary file beside the target or in the folder for temporary files); Commit opens
//    the target (a pipe only once a reader has it open, so its reader gets the whole
//    export), and for a regular file takes an exclusive lock (flock), reserves the room
//    and keeps the whole old file aside in memory (KeptFile: the bytes beyond a shorter
//    new end too, in one read of the file; no file-size limit stands in its way, and it is
//    refused, InPlaceRefusal, where more memory than can be spared would be held). Then,
//    with the catchable signals held back, it writes the part beyond the old end,
//    overwrites the old range and syncs, and only then cuts a longer old file to the new
//    length and syncs again: a write, cut or sync error, a full disk, a file-size limit or
//    a signal that would end the process, at any of these steps, puts the old bytes and
//    length back (the signal ends the process after that), so the file ends as the new
//    content whole or the old one byte for byte, whatever the two lengths. Only SIGKILL,
//    a power cut, a disk that fails again while the old bytes are put back, or a cut old
//    file longer than the file-size limit (its bytes past the limit cannot be written
//    back) can leave a mix.
//  - A stream: a target that names an open descriptor (DescriptorNamed: /dev/stdout, a
//    pipe given as /dev/fd/63) is written to that descriptor as it stands (at its offset,
//    appended where it was opened for appending, into a pipe or a socket), as any writer
//    of the stream writes; the content is completed in memory first.
// A target that is a folder or a socket, a descriptor not open for writing, or a file the
// user may not write, is refused.
//
// A file-size limit (RLIMIT_FSIZE): PendingFile's own writes (keeping the earlier file,
// the overwrite, putting the old bytes back) fail with EFBIG where they meet it, whatever
// the action of SIGXFSZ; the signal they raise is taken. The caller's writer writes path()
// itself: there a write past the limit raises SIGXFSZ, whose default action ends the
// process (after RemoveTempFilesOnSignals has taken the temporary file away). It fails
// the write instead (EFBIG) only in a program that ignores the signal, as kalvex's main()
// does.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Discards an earlier uncommitted file first. False when the target can be written
  // neither way: errno tells why and failed_path() names the path that failed.
  bool Create(const std::string& target);
  // The file to write; empty when none is pending.
  const std::string& path() const { return path_; }
  // True when Commit writes the target in place (a stream among them).
  bool in_place() const { return in_place_; }
  // The descriptor Commit writes to when the target names an open stream, else -1.
  int stream() const { return stream_; }
  // After a failed Create: the path that could not be used (the target, the file a link
  // leads to, or the folder to hold the new file) and whether it is that folder.
  const std::string& failed_path() const { return failed_; }
  bool failed_folder() const { return failed_folder_; }
  // Puts the written file in the target's place; the pending file is gone afterwards,
  // whatever the outcome (errno tells why it failed, refusal() whether the write was given
  // up before it changed the target).
  bool Commit();
  // Why the last Commit gave the in-place write up before it changed the target; kind
  // kNone where it did not (it went through, failed otherwise, or none was made since
  // Create).
  const InPlaceRefusal& refusal() const { return refusal_; }
  void Discard();

 private:
  bool StartInPlace();
  bool StartStream(int stream);
  bool NameOpenFile(const std::string& own_name);
  bool WriteInPlace();
  bool WriteStream();

  std::string target_;  // the file written, links followed
  std::string base_;    // its name in folder_ (renamed road)
  std::string temp_;    // the temporary file's name in folder_ (renamed road)
  std::string side_;    // the in-place content's file where /proc is missing (a whole path)
  std::string path_;
  std::string failed_;
  InPlaceRefusal refusal_;
  int folder_ = -1;
  int fd_ = -1;
  int stream_ = -1;
  bool in_place_ = false;
  bool failed_folder_ = false;
};

}  // namespace platform
