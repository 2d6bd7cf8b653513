/*
 * Lists a host directory into a table searched by folded name, from a descriptor it consumes or a
 * path opened for one look.
 */
#include "files/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace winsim {

bool ReadNames(int dir_fd, Names *names) {
  DIR *d = fdopendir(dir_fd);
  if (!d) {
    // A failed fdopendir leaves the descriptor open; after success closedir closes it.
    close(dir_fd);
    return false;
  }
  rewinddir(d);  // DIR_FD may share its offset with a descriptor kept
  names->by_folded_hash.clear();
  // readdir returns null both at the end and on failure; only errno tells which.
  errno = 0;
  while (struct dirent *entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names->Insert(entry->d_name);
  }
  bool ok = errno == 0;
  closedir(d);
  return ok;
}

bool PickInListing(const std::string &dir, const std::string &name, std::string *actual,
                   bool *is_directory) {
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Names names;
  *is_directory = dir_fd >= 0 && ReadNames(dir_fd, &names);
  return *is_directory && names.Pick(name, actual);
}

}  // namespace winsim
