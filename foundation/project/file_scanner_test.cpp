/*
 * Checks the scanner on small temporary files: which paths it refuses, how it splits tokens and
 * texts, the limits of its number forms, and reading across buffer refills. Errors are compared by
 * their exact text, with an empty text standing for no exception. Several tests depend on what a
 * call leaves unread, so the order of their reads matters.
 */
#include "foundation/project/file_scanner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "testing/temp_dir.h"
#include "testing/thrown.h"

namespace {

using kxtest::TempFile;
using kxtest::Thrown;

// One scanner goes through all the cases, so each refusal also has to leave it fit for the next
// Open.
TEST(FileScannerTest, OpenFailures) {
  FileScanner scanner;
  EXPECT_EQ(Thrown([&] { scanner.Open("/nonexistent/kx/file.kpz"); }), "open: could not open file");
  TempFile file("x");
  scanner.Open(file.path());
  EXPECT_EQ(Thrown([&] { scanner.Open(file.path()); }), "open: file already open");
  scanner.Close();
  EXPECT_FALSE(scanner.IsOpen());
  scanner.Open(file.path());  // reusable after Close
  EXPECT_EQ(scanner.GetByte(), 'x');
  // The file has a single byte, so the second read meets its end.
  EXPECT_EQ(Thrown([&] { scanner.GetByte(); }), "unexpected end of file");
  scanner.Close();

  // Only regular files: a pipe without a writer must not hold the open, /dev/zero never
  // ends, and a file larger than any project is refused before it is read.
  kxtest::TempDir dir;
  const std::string fifo = dir.File("fifo.kpz"), huge = dir.File("huge.kpz");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  kxtest::WriteFile(huge, "KLXP\n");
  // Sets the length to one byte over the limit without writing that much data; the size check in
  // Open is what refuses it.
  ASSERT_EQ(::truncate(huge.c_str(), off_t(FileScanner::kMaxFileBytes + 1)), 0);
  const std::pair<std::string, std::string> refused[] = {
      {fifo, "open: not a regular file (a device, pipe or socket)"},
      {"/dev/zero", "open: not a regular file (a device, pipe or socket)"},
      {dir.path(), "open: is a folder, not a file"},
      {huge, "open: larger than 4 GB, no project file is that long"},
  };
  for (const auto& [path, error] : refused) {
    EXPECT_EQ(Thrown([&] { scanner.Open(path.c_str()); }), error) << path;
    // A descriptor kept after a refusal would make the next round fail with "file already open"
    // instead.
    EXPECT_FALSE(scanner.IsOpen());
  }
}

TEST(FileScannerTest, TokensAndStrings) {
  TempFile file("  \tKey12 {\r\n\"a}b-c\"\n+7 x\n");
  FileScanner in;
  in.Open(file.path());
  char buffer[16];
  EXPECT_EQ(in.GetAToken(buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "Key12");
  // The brace is itself a token byte; only the blank before it keeps it apart from the key.
  EXPECT_EQ(in.GetAToken(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "{");
  // '"' ends a token before it starts: an empty token, nothing consumed.
  EXPECT_EQ(in.GetAToken(buffer, sizeof buffer), 0);
  // The empty token still skipped the whitespace before the quote, and with it the first LF.
  EXPECT_EQ(in.GetLine(), 2);
  EXPECT_EQ(in.GetByte(), '"');
  // The opening quote was consumed above, so the text runs to the next one; with equal bounds
  // nothing else ends it.
  EXPECT_EQ(in.GetBString(buffer, sizeof buffer, '"', '"'), 5);
  EXPECT_STREQ(buffer, "a}b-c");
  EXPECT_EQ(in.GetAInt(), 7);
  in.SkipWhitespace();
  // Size 2 has room for one character and the NUL, and the LF falls within the bounds 0 to 32.
  EXPECT_EQ(in.GetBString(buffer, 2, 0, 32), 1);
  EXPECT_STREQ(buffer, "x");
  EXPECT_EQ(in.GetLine(), 4);  // the LF terminator counted
  // The end of the file ends a token.
  EXPECT_EQ(in.GetAToken(buffer, sizeof buffer), 0);
  EXPECT_TRUE(in.AtEnd());
}

TEST(FileScannerTest, BufferOverflows) {
  // With its terminator the token needs 17 bytes, one more than the buffer has.
  TempFile file("ABCDEFGHIJKLMNOP abcdef\n");  // a 16-character token
  FileScanner in;
  in.Open(file.path());
  char buffer[16];
  EXPECT_EQ(Thrown([&] { in.GetAToken(buffer, sizeof buffer); }),
            "FileScanner::GetAToken: buffer overflow");
  // Reopened because the failed call has already consumed the 15 characters that fitted.
  in.Close();
  in.Open(file.path());
  EXPECT_EQ(Thrown([&] { in.GetBString(buffer, 10, 0, 32); }),
            "FileScanner::GetBString: buffer overflow");
}

TEST(FileScannerTest, AsciiNumbers) {
  struct Case {
    const char* text;
    bool is_int;
    double value;       // expected value when nothing is thrown
    const char* error;  // expected exception, or null
  };
  // The two longest integers fail at different places: 15 digits fit the token buffer and break
  // the range check, while 16 overflow the buffer before any conversion. The brace fails as a
  // token that is no digit, not as an empty one.
  const Case cases[] = {
      {"12", true, 12, nullptr},
      {"-2147483648", true, -2147483648.0, nullptr},
      {"+2147483647", true, 2147483647, nullptr},
      {"2147483648", true, 0, "FileScanner::GetAInt: invalid format"},
      {"-2147483649", true, 0, "FileScanner::GetAInt: invalid format"},
      {"999999999999999", true, 0, "FileScanner::GetAInt: invalid format"},
      {"12a", true, 0, "FileScanner::GetAInt: invalid format"},
      {"1.5", true, 0, "FileScanner::GetAInt: invalid format"},
      {"-", true, 0, nullptr},
      {"}", true, 0, "FileScanner::GetAInt: invalid format"},
      {"1234567890123456", true, 0, "FileScanner::GetAToken: buffer overflow"},
      {"1.5x", false, 1.5, nullptr},
      {"-0.25", false, -0.25, nullptr},
      {"+3e2", false, 300, nullptr},
      {"1e-3", false, 0.001, nullptr},
      {"12345.678", false, 12345.678, nullptr},
      {"x1", false, 0, "FileScanner::GetAFloat: invalid format"},
      {"--1", false, 0, "FileScanner::GetAFloat: invalid format"},
      {"1e999", false, 0, "FileScanner::GetAFloat: invalid format"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.text);
    // The blank makes each case skip whitespace first, and the LF ends the token before the file
    // does.
    TempFile file(std::string(" ") + t.text + "\n");
    FileScanner in;
    in.Open(file.path());
    // No case expects -1, so a value that was never assigned cannot pass for a result.
    double value = -1;
    std::string error = Thrown([&] { value = t.is_int ? in.GetAInt() : in.GetAFloat(); });
    if (t.error != nullptr) {
      EXPECT_EQ(error, t.error);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(value, t.value);
    }
  }
  // An empty token is the integer 0 but no real; at the end of the file both are missing.
  TempFile empty("\n\"");
  FileScanner in;
  in.Open(empty.path());
  // The LF is skipped and the quote left unread, so the next call meets the same empty token; once
  // the quote is consumed, both calls are at the end of the file.
  EXPECT_EQ(in.GetAInt(), 0);
  EXPECT_EQ(Thrown([&] { in.GetAFloat(); }), "FileScanner::GetAFloat: invalid format");
  EXPECT_EQ(in.GetByte(), '"');
  EXPECT_EQ(Thrown([&] { in.GetAInt(); }), "unexpected end of file");
  EXPECT_EQ(Thrown([&] { in.GetAFloat(); }), "unexpected end of file");
}

TEST(FileScannerTest, Varints) {
  struct Case {
    // A std::string, because the bytes may include NUL; the zero case gives its length for the
    // same reason.
    std::string bytes;
    int32_t value;
    const char* error;
  };
  // Bytes 01 02 give 0 + (1 << 7) = 128, which is 64. In a fifth byte 1e adds 15 << 28 and fills
  // the 32 bits, while 20 adds 16 << 28, which is 2^32 and too large.
  const Case cases[] = {
      {std::string("\x00", 1), 0, nullptr},
      {"\x02", -1, nullptr},
      {"\x04", 1, nullptr},
      {"\x12", -5, nullptr},
      {"\x01\x02", 64, nullptr},
      {"\xfe", -64, nullptr},
      {"\xb1\x08", 300, nullptr},
      {"\xaf\x08", -300, nullptr},
      {"\xfd\xff\xff\xff\x1e", INT32_MAX, nullptr},
      {"\xff\xff\xff\xff\x1e", INT32_MIN, nullptr},
      {"\xff\xff\xff\xff\x20", 0, "FileScanner::GetBInt: invalid format"},      // beyond 32 bits
      {"\x01\x01\x01\x01\x01\x02", 0, "FileScanner::GetBInt: invalid format"},  // 6 bytes
      {"\x01\x01", 0, "unexpected end of file"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::PrintToString(t.bytes));
    TempFile file(t.bytes);
    FileScanner in;
    in.Open(file.path());
    int32_t value = 0;
    std::string error = Thrown([&] { value = in.GetBInt(); });
    EXPECT_EQ(error, t.error ? t.error : "");
    if (t.error == nullptr) {
      EXPECT_EQ(value, t.value);
    }
  }
}

TEST(FileScannerTest, LargeFileThroughTheWindow) {
  // Lines of varying length, so that window refills and moves fall inside tokens.
  std::string text;
  int lines = 0;
  // Five buffers' worth, 327680 bytes, forces several refills; the changing number of blanks
  // shifts where the tokens fall.
  for (int i = 0; text.size() < 5 * FileScanner::kBufferSize; ++i) {
    text += std::string(i % 37, ' ') + std::to_string(i) + "\n";
    ++lines;
  }
  TempFile file(text);
  FileScanner in;
  in.Open(file.path());
  for (int i = 0; i < lines; ++i) {
    ASSERT_EQ(in.GetAInt(), i);
    // The LF behind a number is consumed only by the next read, so the counter still stands on the
    // number's own line.
    ASSERT_EQ(in.GetLine(), i + 1);
  }
  // Takes the last LF, which adds the final line and leaves nothing unread.
  in.SkipWhitespace();
  EXPECT_EQ(in.GetLine(), lines + 1);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(Thrown([&] { in.Peek(1); }), "unexpected end of file");
}

TEST(FileScannerTest, PeekBeyondTheEndThrows) {
  TempFile file("abc");
  FileScanner in;
  in.Open(file.path());
  EXPECT_EQ(Thrown([&] { in.Peek(4); }), "unexpected end of file");
  // The failed request consumed nothing, so the three bytes are still there.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.Peek(3)), 3), "abc");
  // One byte more than the buffer can hold is reported as the end of the file, whatever the file's
  // length.
  EXPECT_EQ(Thrown([&] { in.Peek(FileScanner::kBufferSize + 1); }), "unexpected end of file");
}

}  // namespace
