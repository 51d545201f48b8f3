// Splitting a path into its folder and its last name, the one way every
// part of the program does it.
#ifndef TARVEX_CORE_PATH_PARTS_H_
#define TARVEX_CORE_PATH_PARTS_H_

#include <string_view>

// A path cut after its last separator. `folder` keeps that separator, so
// folder + name is the whole path: "a/b/c" gives "a/b/" and "c", "/c" gives
// "/" and "c", "c" gives "" and "c", "a/" gives "a/" and "". Neither part
// is cleaned up ("a/./b" gives "a/./" and "b"). Both views point into the
// path given and stay valid as long as it does.
struct PathParts {
  std::string_view folder;
  std::string_view name;
};

// Splits `path` after the last of its characters that is one of
// `separators` (just '/' unless asked otherwise).
PathParts SplitPath(std::string_view path, std::string_view separators = "/");

#endif  // TARVEX_CORE_PATH_PARTS_H_
