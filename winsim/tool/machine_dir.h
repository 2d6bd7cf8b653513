// How the tool tells a winsim machine directory from any other directory,
// so that it never deletes or fills a directory that holds something else.
#pragma once
#include <string>

namespace winsim {
namespace tool {

enum class DirKind {
  Missing,  // nothing at the path
  Empty,    // an empty directory
  Machine,  // a winsim machine
  Other,    // anything else: a file, or a directory that holds other things
};

// What is at DIR; for Other, *why says what made it one.
DirKind KindOfDir(const std::string &dir, std::string *why);

// Readies DIR for a new machine: a missing or empty directory is used as
// it is; a machine is deleted whole when REPLACE is set and refused
// otherwise; anything else is refused and left untouched. False with the
// reason in *error.
bool ReadyForNewMachine(const std::string &dir, bool replace, std::string *error);

}  // namespace tool
}  // namespace winsim
