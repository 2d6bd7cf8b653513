// Host files put into a machine ('winsim put'): the one way files of the
// host (a package, a program) come onto a machine's drives, under the
// names the machine keeps, in its code page.
#pragma once
#include <string>

namespace winsim {

// What was put: the files copied, the folders made, and the full Windows
// path of what HOST became (in the code page).
struct PutCount {
  unsigned files = 0, folders = 0;
  std::string target;
};

// Puts HOST, a file or a folder of the host (its links followed), into the
// machine the process points at, as WINDOWS_PATH: a full path with its
// drive, in the machine's code page. A folder's contents go into the
// folder WINDOWS_PATH, made when missing and merged with what it holds; a
// file becomes the file WINDOWS_PATH, or goes into it under its own name
// when WINDOWS_PATH is a folder or ends in '\'. Folders on the way are
// made; a file there is replaced.
//
// The host's names are UTF-8 and become the code page's. Before anything
// is put, every name is checked, and a name the machine cannot hold
// refuses the whole: a character outside the code page, one that Windows
// forbids, a trailing dot or blank (Windows drops it), two names of one
// folder that differ only in case, a path of MAX_PATH characters or more,
// or something that is neither a file nor a folder. A file keeps its
// bytes, its time of last change and its execute bits; its attributes are
// a new file's (archive).
//
// False with a message for a person (UTF-8) in *error; *count tells what
// was put.
bool PutHostPath(const std::string &host, const std::string &windows_path, PutCount *count,
                 std::string *error);

}  // namespace winsim
