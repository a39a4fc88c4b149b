#include "app/write_problem.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/free_memory.h"
#include "platform/replace_file.h"

// Marks a text for the window's catalogue (its tool finds the texts by this name); it
// leaves the text as it is.
#define QT_TRANSLATE_NOOP(context, text) text

namespace {

struct SystemError {
  int error;
  const char* text;
};
constexpr SystemError kSystemErrors[] = {
    {ENOENT, QT_TRANSLATE_NOOP("qFileProblem", "No such file or directory")},
    {EACCES, QT_TRANSLATE_NOOP("qFileProblem", "Permission denied")},
    {EPERM, QT_TRANSLATE_NOOP("qFileProblem",
                              "Operation not permitted (the file or folder may be locked "
                              "against changes)")},
    {ELOOP, QT_TRANSLATE_NOOP("qFileProblem",
                              "Too many levels of symbolic links (the links lead round in a "
                              "circle)")},
    {ENOSPC, QT_TRANSLATE_NOOP("qFileProblem", "No space left on device")},
    {EDQUOT, QT_TRANSLATE_NOOP("qFileProblem", "Disk quota exceeded")},
    {EROFS, QT_TRANSLATE_NOOP("qFileProblem", "Read-only file system")},
    {EISDIR, QT_TRANSLATE_NOOP("qFileProblem", "Is a directory")},
    {ENOTDIR, QT_TRANSLATE_NOOP("qFileProblem", "Not a directory")},
    {ENAMETOOLONG, QT_TRANSLATE_NOOP("qFileProblem", "File name too long")},
    {EFBIG, QT_TRANSLATE_NOOP("qFileProblem", "File too large")},
    {EIO, QT_TRANSLATE_NOOP("qFileProblem", "Input/output error")},
    {EEXIST, QT_TRANSLATE_NOOP("qFileProblem", "File exists")},
    {EBUSY, QT_TRANSLATE_NOOP("qFileProblem", "Device or resource busy")},
    {EMFILE, QT_TRANSLATE_NOOP("qFileProblem", "Too many open files")},
    {ENFILE, QT_TRANSLATE_NOOP("qFileProblem", "Too many open files in system")},
    {ENXIO, QT_TRANSLATE_NOOP("qFileProblem", "No such device or address")},
    {ENODEV, QT_TRANSLATE_NOOP("qFileProblem", "No such device")},
    {EINVAL, QT_TRANSLATE_NOOP("qFileProblem", "Invalid argument")},
    {ENOMEM, QT_TRANSLATE_NOOP("qFileProblem", "Cannot allocate memory")},
    {ETXTBSY, QT_TRANSLATE_NOOP("qFileProblem", "Text file busy")},
    {EXDEV, QT_TRANSLATE_NOOP("qFileProblem", "Invalid cross-device link")},
};

// The absolute, cleaned form of a path, for telling whether two names are one folder.
std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path()) {
    absolute = absolute.parent_path();
  }
  return absolute.string();
}

// The folder a new file named path would be made in, absolute.
std::string FolderOf(const std::string& path) {
  std::error_code error;
  return Absolute(std::filesystem::absolute(path, error).lexically_normal().parent_path().string());
}

// The words for an in-place write given up before it touched the file; no sentence where
// the write was not given up so.
WriteProblem RefusalProblem(const platform::InPlaceRefusal& refusal) {
  using Kind = platform::InPlaceRefusal::Kind;
  WriteProblem problem;
  switch (refusal.kind) {
    case Kind::kNone:
      return problem;
    case Kind::kReadEarlier:
      problem.error = refusal.error;
      problem.sentence = QT_TRANSLATE_NOOP(
          "qFileProblem",
          "The earlier file could not be read, to be kept aside while it is overwritten, so it "
          "is left as it was: %1.");
      return problem;
    case Kind::kReserveRoom:
      problem.error = refusal.error;
      problem.sentence = QT_TRANSLATE_NOOP(
          "qFileProblem",
          "No room could be reserved for the new file, so the earlier file is left as it was: "
          "%1.");
      return problem;
    case Kind::kMemory:
      break;
  }
  // Megabytes, whole: a whole number reads alike in every language. The file's size
  // rounded up, the memory rounded down, and the share kept for the program what is left
  // between them, so that the figures add up as said.
  constexpr int kMegabyte = 20;
  problem.arguments = {std::to_string((refusal.needed + (1 << kMegabyte) - 1) >> kMegabyte)};
  if (refusal.free < 0) {
    problem.error = refusal.error;
    problem.sentence = QT_TRANSLATE_NOOP(
        "qFileProblem",
        "The earlier file is kept in memory while it is overwritten, and its %1 MB could not "
        "be had, so it is left as it was: %2.");
    return problem;
  }
  const long long spare = platform::MemoryToSpare(refusal.free) >> kMegabyte;
  const long long free = refusal.free >> kMegabyte;
  problem.arguments.push_back(std::to_string(spare));
  problem.arguments.push_back(std::to_string(free));
  problem.arguments.push_back(std::to_string(free - spare));
  problem.sentence = QT_TRANSLATE_NOOP(
      "qFileProblem",
      "The earlier file is kept in memory while it is overwritten, and its %1 MB are more than "
      "the %2 MB that can be spared now (%3 MB are free, of which %4 MB are left to the rest "
      "of the program), so it is left as it was.");
  return problem;
}

}  // namespace

WriteProblem FindWriteProblem(const std::string& path, int writer_error) {
  // Only where that commit wrote the file path reaches.
  const platform::InPlaceRefusal refusal = platform::CommitRefusal();
  std::string reached;
  const bool its_own = refusal.kind != platform::InPlaceRefusal::Kind::kNone &&
                       platform::FollowLinks(path, &reached) == 0 && reached == refusal.target;
  return FindWriteProblem(path, writer_error, its_own ? refusal : platform::InPlaceRefusal());
}

WriteProblem FindWriteProblem(const std::string& path, int writer_error,
                              const platform::InPlaceRefusal& refusal) {
  // An in-place write given up before it touched the file: not a failed write.
  if (WriteProblem problem = RefusalProblem(refusal); problem.sentence != nullptr) {
    return problem;
  }
  WriteProblem problem;
  // Proven again, the way the writers write: the failure names the place that refused.
  platform::PendingFile probe;
  if (probe.Create(path)) {
    probe.Discard();
    problem.error = writer_error;
    problem.sentence = writer_error != 0
                           ? QT_TRANSLATE_NOOP("qFileProblem", "Writing the file failed: %1.")
                           : QT_TRANSLATE_NOOP("qFileProblem", "Writing the file failed.");
    return problem;
  }
  problem.error = errno;
  const std::string& where = probe.failed_path();
  if (probe.failed_folder()) {
    if (Absolute(where) == FolderOf(path)) {
      problem.sentence =
          QT_TRANSLATE_NOOP("qFileProblem", "No file can be made in the folder \"%1\": %2.");
      problem.arguments = {where};
    } else {
      problem.sentence = QT_TRANSLATE_NOOP(
          "qFileProblem",
          "\"%1\" is a link into the folder \"%2\", where no file can be made: %3.");
      problem.arguments = {path, where};
    }
    return problem;
  }
  if (!where.empty() && Absolute(where) != Absolute(path)) {
    problem.sentence = QT_TRANSLATE_NOOP(
        "qFileProblem", "\"%1\" is a link to \"%2\", which cannot be written: %3.");
    problem.arguments = {path, where};
    return problem;
  }
  problem.sentence = QT_TRANSLATE_NOOP("qFileProblem", "The file cannot be written: %1.");
  return problem;
}

std::string WriteProblemText(const WriteProblem& problem) {
  std::vector<std::string> arguments = problem.arguments;
  if (problem.error != 0) arguments.push_back(SystemErrorText(problem.error));
  // Each %N once, left to right; an argument's own "%1" is not read again.
  std::string text;
  for (const char* p = problem.sentence; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && size_t(p[1] - '1') < arguments.size()) {
      text += arguments[size_t(p[1] - '1')];
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

const char* SystemErrorSentence(int error) {
  for (const SystemError& known : kSystemErrors) {
    if (known.error == error) return known.text;
  }
  return nullptr;
}

std::string SystemErrorText(int error) {
  const char* sentence = SystemErrorSentence(error);
  return sentence != nullptr ? sentence : std::strerror(error);
}

int ErrorOfSystemText(const std::string& text) {
  for (const SystemError& known : kSystemErrors) {
    if (text == std::strerror(known.error)) return known.error;
  }
  return 0;
}
