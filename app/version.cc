/*
 * Checks at compile time that ProgramVersionString equals the labelled version, revision and build
 * date joined in order, so changing one alone stops the build.
 */
#include "app/version.h"

#include <initializer_list>
#include <string_view>

namespace {

// True when `whole` is `parts` one after another.
constexpr bool IsConcatenation(std::string_view whole,
                               std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    // A part longer than the rest fails here.
    if (whole.substr(0, part.size()) != part) return false;
    whole.remove_prefix(part.size());
  }
  return whole.empty();
}

static_assert(IsConcatenation(ProgramVersionString,
                              {"Version ", ProgramVersion, ", Revision ",
                               ProgramRevision, ", Build date ",
                               ProgramBuildDate}));

}  // namespace
