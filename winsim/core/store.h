// The machine's files as stores: locks held across processes, whole-file
// reads, atomic writes, and the one way a store is written back.
#pragma once

#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {

// An exclusive lock on one named resource of the machine, held across
// processes (flock on DIR/.lock-NAME) and threads.
class MachineLock {
 public:
  explicit MachineLock(const char *name);
  ~MachineLock();
  MachineLock(const MachineLock &) = delete;
  MachineLock &operator=(const MachineLock &) = delete;

 private:
  int fd_;
};

bool ReadWholeFile(const std::string &path, std::string *content);
// The lines of TEXT, without their line breaks; a last line without one
// counts too.
std::vector<std::string> SplitLines(const std::string &text);
// Writes a temporary file beside PATH, flushes it and renames it over PATH.
// On failure PATH is as it was, no temporary file is left and errno tells
// why.
bool WriteFileAtomic(const std::string &path, const std::string &content);

// Replaces the store at PATH (the registry, the state file, the attribute
// store) with CONTENT, for a caller that holds the lock every writer of
// PATH takes: the temporary files of writers that were killed are removed
// first, then CONTENT is written atomically. Returns 0, or the Windows
// error when it could not be written (ERROR_DISK_FULL when there was no
// room); the store is then as it was.
DWORD WriteStore(const std::string &path, const std::string &content);

}  // namespace winsim
