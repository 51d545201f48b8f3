/*
 * Cuts a path after its last separator; a path without one is all name.
 */
#include "core/path_parts.h"

PathParts SplitPath(std::string_view path, std::string_view separators) {
  const std::size_t last = path.find_last_of(separators);
  const std::size_t name_begin = last == std::string_view::npos ? 0 : last + 1;
  return {path.substr(0, name_begin), path.substr(name_begin)};
}
