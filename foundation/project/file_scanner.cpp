/*
 * Reads a regular file through a fixed buffer and cuts it into bytes, texts, tokens and numbers.
 * The unread bytes are those from pos_ up to end_, and TryPeek alone refills or moves them; Peek
 * turns its null into an exception. Ascii numbers are first copied out by GetAToken and then
 * converted, while varints are taken byte by byte. The scanner owns the descriptor from a
 * successful Open until Close.
 */
#include "foundation/project/file_scanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/regular_file.h"

namespace {

constexpr size_t kCompactAfter = 32768;  // read position beyond which data moves down
constexpr size_t kRefillTo = 49152;      // a refill stops once more than this is buffered
constexpr const char* kTooLarge = "open: larger than 4 GB, no project file is that long";

// Digits, letters, braces, the point and bytes above 127 all lie at or above '-'. Blanks, the
// double quote (0x22) and the comma (0x2c) lie below it and end a token.
bool IsTokenByte(uint8_t c) {
  return c == '+' || c >= '-';
}

}  // namespace

FileScanner::FileScanner() : buffer_(new uint8_t[kBufferSize]) {}

FileScanner::~FileScanner() {
  Close();
  delete[] buffer_;
}

void FileScanner::Open(const char* path) {
  if (fd_ >= 0) throw "open: file already open";
  if (path == nullptr) throw "open: could not open file";
  // A pipe would block the open and a device such as /dev/zero never end: only a regular
  // file is read, and none larger than any project written.
  const int fd = platform::OpenRegularFile(path, nullptr);
  if (fd < 0) {
    if (errno == EISDIR) throw "open: is a folder, not a file";
    if (errno == EINVAL) throw "open: not a regular file (a device, pipe or socket)";
    throw "open: could not open file";
  }
  struct stat info;
  if (::fstat(fd, &info) == 0 && uint64_t(info.st_size) > kMaxFileBytes) {
    ::close(fd);
    throw kTooLarge;
  }
  // Stored only once the checks have passed, so a throw above leaves the scanner closed and ready
  // for another Open.
  fd_ = fd;
  pos_ = 0;
  end_ = 0;
  total_ = 0;
  eof_ = false;
  line_ = 1;
}

void FileScanner::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, such as the destructor's, do nothing.
  fd_ = -1;
}

const uint8_t* FileScanner::TryPeek(size_t n) {
  if (end_ - pos_ >= n) return buffer_ + pos_;
  if (eof_ || fd_ < 0) return nullptr;
  // Moves the unread bytes to the front when much is consumed or the request would not fit behind
  // pos_. With pos_ 40000 and end_ 40010, ten bytes move and end_ becomes 10. Pointers from
  // earlier calls no longer match their data after this.
  if (pos_ > kCompactAfter || pos_ + n > kBufferSize) {
    std::memmove(buffer_, buffer_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  for (;;) {
    ssize_t got = 0;
    // A full buffer leaves got at 0, so a request larger than the buffer ends in null, not in an
    // endless loop.
    if (end_ < kBufferSize) {
      do {
        got = ::read(fd_, buffer_ + end_, kBufferSize - end_);
      } while (got < 0 && errno == EINTR);
    }
    if (got <= 0) {
      // End of the file (a read error ends the data as well).
      if (end_ - pos_ >= n) {
        eof_ = true;
        return buffer_ + pos_;
      }
      // The unread bytes stay in place, so a smaller request can still succeed afterwards.
      return nullptr;
    }
    end_ += static_cast<size_t>(got);
    total_ += static_cast<uint64_t>(got);
    if (total_ > kMaxFileBytes) throw kTooLarge;  // grown while read
    if (end_ - pos_ >= n && end_ > kRefillTo) return buffer_ + pos_;
  }
}

const uint8_t* FileScanner::Peek(size_t n) {
  const uint8_t* p = TryPeek(n);
  if (p == nullptr) throw "unexpected end of file";
  return p;
}

bool FileScanner::AtEnd() {
  return TryPeek(1) == nullptr;
}

void FileScanner::SkipWhitespace() {
  for (;;) {
    if (pos_ == end_ && TryPeek(1) == nullptr) return;
    uint8_t c = buffer_[pos_];
    if (c > 32) return;
    if (c == '\n') ++line_;
    ++pos_;
  }
}

int FileScanner::GetBString(char* buffer, int size, int low, int high) {
  int n = 0;
  for (;;) {
    uint8_t c = GetByte();
    // Tested before the overflow check, so a text of exactly size - 1 bytes still fits when its
    // terminator follows.
    if (c >= low && c <= high) {
      if (c == '\n') ++line_;
      break;
    }
    if (n >= size - 1) throw "FileScanner::GetBString: buffer overflow";
    if (c == '\n') ++line_;
    buffer[n++] = static_cast<char>(c);
  }
  if (size > 0) buffer[n] = '\0';
  return n;
}

int FileScanner::GetAToken(char* buffer, int size) {
  SkipWhitespace();
  int n = 0;
  for (;;) {
    if (pos_ == end_ && TryPeek(1) == nullptr) break;
    uint8_t c = buffer_[pos_];
    if (!IsTokenByte(c)) break;
    if (n >= size - 1) throw "FileScanner::GetAToken: buffer overflow";
    buffer[n++] = static_cast<char>(c);
    ++pos_;
  }
  if (size > 0) buffer[n] = '\0';
  return n;
}

int32_t FileScanner::GetAInt() {
  char token[16];
  // Tells a missing number from an empty token: before a quote the result is 0, at the end of the
  // file it is an error.
  if (GetAToken(token, sizeof token) == 0 && AtEnd()) throw "unexpected end of file";
  const char* p = token;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') throw "FileScanner::GetAInt: invalid format";
    value = value * 10 + (*p - '0');
    // Checked after each digit, so value cannot overflow 64 bits. 2147483648 has to pass here
    // because it is valid with a minus; the check after the loop refuses it without one.
    if (value > int64_t{1} << 31) throw "FileScanner::GetAInt: invalid format";
  }
  if (negative) value = -value;
  if (value > INT32_MAX) throw "FileScanner::GetAInt: invalid format";
  return static_cast<int32_t>(value);
}

double FileScanner::GetAFloat() {
  char token[64];
  int n = GetAToken(token, sizeof token);
  if (n == 0 && AtEnd()) throw "unexpected end of file";
  const char* first = token;
  const char* last = token + n;
  bool negative = false;
  // from_chars takes no '+' and no sign before a sign; strtod-style input has at most one.
  if (first != last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
    // from_chars accepts a minus itself, so without this test "--1" would be read as 1.
    if (first != last && (*first == '+' || *first == '-')) {
      throw "FileScanner::GetAFloat: invalid format";
    }
  }
  double value = 0;
  // Stops at the first character that does not fit, so "1.5x" gives 1.5.
  auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec != std::errc()) throw "FileScanner::GetAFloat: invalid format";
  return negative ? -value : value;
}

int32_t FileScanner::GetBInt() {
  uint64_t u = 0;
  for (int i = 0;; ++i) {
    if (i == 5) throw "FileScanner::GetBInt: invalid format";
    uint8_t c = GetByte();
    // The low bit says that another byte follows, the upper seven are data, lowest group first.
    // Bytes b1 08 give 88 + (4 << 7) = 600, which decodes to 300.
    u |= static_cast<uint64_t>(c >> 1) << (7 * i);
    if ((c & 1) == 0) break;
  }
  if (u > 0xffffffffu) throw "FileScanner::GetBInt: invalid format";
  uint32_t v = static_cast<uint32_t>(u);
  // Undoes the zig-zag: even codes are the non-negative numbers, odd ones the negative. Code 9
  // gives 4 with all bits flipped, which is -5.
  return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u)));
}
