#include "platform/memory_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

bool Write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

// Written and read again by name, each open from the start; a truncating writer replaces
// the content; two files are apart; the name goes with the object.
TEST(MemoryFileTest, WrittenAndReadByName) {
  platform::MemoryFile first, second;
  ASSERT_TRUE(first.Create());
  ASSERT_TRUE(second.Create());
  EXPECT_NE(first.path(), second.path());
  EXPECT_EQ(first.Size(), 0);

  ASSERT_TRUE(Write(first.path(), "a longer first content\n"));
  ASSERT_TRUE(Write(first.path(), "kept\n"));
  ASSERT_TRUE(Write(second.path(), "other\n"));
  EXPECT_EQ(ReadAll(first.path()), "kept\n");
  EXPECT_EQ(ReadAll(first.path()), "kept\n");
  EXPECT_EQ(first.Size(), 5);
  EXPECT_EQ(ReadAll(second.path()), "other\n");

  const std::string name = first.path();
  first.Close();
  EXPECT_TRUE(first.path().empty());
  EXPECT_EQ(first.Size(), -1);
  // The number may be taken by another file of the process later; this one is gone.
  EXPECT_NE(ReadAll(name), "kept\n");
  ASSERT_TRUE(first.Create());  // made again after a close
  EXPECT_EQ(ReadAll(first.path()), "");
}

}  // namespace
