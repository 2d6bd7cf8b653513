// The directories this process follows (followed.cpp): what the copy and
// the containment of paths ask of the host's directories. A directory read
// once is followed from then on: the kernel's file-change notification
// reports every name made or removed in it, by any process, so it is not
// read again on every look, and a path known to name it needs no walk.
//
// Every answer is the one the disk gives now; following only spares looking
// at it again. Where a directory cannot be followed (no notification, its
// limits reached), or with following switched off (WINSIM_FOLLOW_DIRECTORIES=0
// in the environment: no directory is followed), each look reads the disk.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace winsim {

// Finds NAME in the host directory DIR without regard to case. When the
// host holds several spellings, the first in byte order wins, so the
// choice does not depend on the order of the directory's entries.
// *IS_DIRECTORY tells whether DIR could be read as a directory at all.
// With BOUNDARY, *WITHIN tells whether DIR, as the kernel names it (links
// followed), lies within BOUNDARY (as HostPathWithin), when it is a
// directory.
bool FindWithoutCase(const std::string &dir, const std::string &name, std::string *actual,
                     bool *is_directory = nullptr, const std::string *boundary = nullptr,
                     bool *within = nullptr);

// Whether DIR is followed, known to be where the path says, and holds
// nothing named NAME without regard to case: a look of FindWithoutCase
// that answers, from memory only, when the answer is a new name. *WITHIN
// then tells whether DIR lies within BOUNDARY, as FindWithoutCase does.
// False says nothing.
bool KnownNewName(std::string_view dir, const std::string &name, const std::string &boundary,
                  bool *within);

// Opens the host file PATH as open(2) does. Where this process follows the
// directory holding it and knows that the path still names it, the
// directory's descriptor is used and the path is not walked again. With
// BOUNDARY, *WITHIN tells, for an open that succeeded, whether that
// directory, as the kernel names it, lies within BOUNDARY.
int OpenInDirectory(const std::string &path, int flags, mode_t mode,
                    const std::string *boundary = nullptr, bool *within = nullptr);

// Whether the host directory DIR, as the kernel resolves it (links
// followed), lies within BOUNDARY, a resolved path.
bool DirectoryWithin(const std::string &dir, const std::string &boundary);

// Marks, for its lifetime, a call of the interface that looks at several
// names: the changes other processes made are taken in once, at its first
// look, not at each.
class CallLooksOnce {
 public:
  CallLooksOnce();
  ~CallLooksOnce();
  CallLooksOnce(const CallLooksOnce &) = delete;
  CallLooksOnce &operator=(const CallLooksOnce &) = delete;
};

// Whether the attribute store of MACHINE may have changed since *MARK was
// taken (any process's change is reported by the kernel's notification);
// *MARK becomes now. True whenever that cannot be told.
bool AttributeStoreChangedSince(const std::string &machine, unsigned long long *mark);

}  // namespace winsim
