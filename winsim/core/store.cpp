#include "core/store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/machine.h"

namespace winsim {

// Threads of one process each open their own descriptor, so flock also
// serialises them; a process-wide mutex per name would not be needed.
MachineLock::MachineLock(const char *name) {
  std::string path = MachineFile(std::string(".lock-") + name);
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) Fatal("cannot open lock file %s: %s", path.c_str(), strerror(errno));
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) Fatal("cannot lock %s: %s", path.c_str(), strerror(errno));
  }
}

MachineLock::~MachineLock() {
  flock(fd_, LOCK_UN);
  close(fd_);
}

bool ReadWholeFile(const std::string &path, std::string *content) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  content->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content->append(buffer, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

bool WriteFileAtomic(const std::string &path, const std::string &content) {
  std::string temp = path + ".tmp" + std::to_string(getpid()) + "-" +
                     std::to_string((unsigned long)pthread_self() % 100000);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else done += (size_t)n;
  }
  if (ok && fsync(fd) != 0) ok = false;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = saved;
  }
  return ok;
}

namespace {

// Removes the temporary files that writes of PATH left when their process
// was killed. Only for a caller that holds the lock every writer of PATH
// takes, so no live writer's file is removed.
void RemoveLeftoverTemporaries(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
  DIR *listing = opendir(dir.c_str());
  if (!listing) return;
  while (struct dirent *entry = readdir(listing)) {
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
      unlinkat(dirfd(listing), entry->d_name, 0);
  }
  closedir(listing);
}

// The Windows error for a store that could not be written (errno of the
// failed write).
DWORD StoreWriteError(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 112;     // ERROR_DISK_FULL
    case EROFS: return 19;      // ERROR_WRITE_PROTECT
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return 29;         // ERROR_WRITE_FAULT
  }
}

}  // namespace

DWORD WriteStore(const std::string &path, const std::string &content) {
  RemoveLeftoverTemporaries(path);
  if (!WriteFileAtomic(path, content)) return StoreWriteError(errno);
  return 0;
}

}  // namespace winsim
