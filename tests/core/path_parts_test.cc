// SplitPath: where a path's folder ends and its name begins.
#include "core/path_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SplitPathTest, Cases) {
  struct Case {
    const char* path;
    const char* separators;
    const char* folder;
    const char* name;
  };
  // The split falls just after the last character found in `separators`. The folder keeps that
  // separator, so folder + name rebuilds the path. Only the listed characters count: with "/"
  // alone, "c\\d" stays whole as the name.
  const Case kCases[] = {
      {"a/b/c.txt", "/", "a/b/", "c.txt"},
      {"/c", "/", "/", "c"},
      {"/", "/", "/", ""},
      {"c", "/", "", "c"},
      {"", "/", "", ""},
      {"a/", "/", "a/", ""},
      {"a//b", "/", "a//", "b"},
      {"./x", "/", "./", "x"},
      {"a/.", "/", "a/", "."},
      {"a\\b/c\\d", "/", "a\\b/", "c\\d"},
      {"a\\b/c\\d", "/\\", "a\\b/c\\", "d"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string path = c.path;
    const PathParts parts = SplitPath(path, c.separators);
    EXPECT_EQ(parts.folder, c.folder);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(std::string(parts.folder) + std::string(parts.name), path);
  }
}

}  // namespace
