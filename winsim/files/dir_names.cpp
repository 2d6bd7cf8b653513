// Finding a name in a host directory without regard to case. The host's
// names are case-sensitive, so the only way to learn whether "QIV.SYS" is
// there as "qiv.sys" is to read the directory. This process keeps the names
// of the directories it has read, and the kernel's file-change notification
// (inotify) reports every name made or removed in them since, by any
// process: a directory is read once and then followed, not read on every
// call. Without the notification (inotify or /proc missing, limits reached)
// every look reads the directory, as a plain listing would.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "files/files_internal.h"

namespace winsim {

namespace {

// What changes the names of a directory, and what ends its watch.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
    IN_ONLYDIR;
// The most directories followed at once; the least recently used goes first.
constexpr size_t kMostDirectories = 64;

struct Directory {
  unsigned long long device = 0, inode = 0;
  std::string path;     // the host path it was last reached by
  std::string real;     // where it is, as the kernel names it (links resolved)
  bool listed = false;  // NAMES is what the directory holds
  std::set<std::string> names;
  unsigned long long last_use = 0;
};

struct Watcher {
  int fd = -1;                       // the notification queue, or -1
  int machine_wd = -1;               // the machine directory's watch, or -1
  std::string machine;               // the machine directory it watches
  unsigned long long machine_changes = 1;  // counts changes of the files watched there
  bool unavailable = false;          // inotify cannot be had: read every time
  std::map<int, Directory> watched;  // by watch descriptor
  unsigned long long uses = 0;
};

// The lock is held across fork (see the handlers below), so a child never
// inherits it locked.
std::mutex g_mutex;
Watcher g_watcher;

// The machine directory is watched for the files that winsim keeps there and
// reads often: a change is one made, removed, renamed, or written and closed.
constexpr uint32_t kMachineMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
const char kWatchedMachineFile[] = "attributes";

// Calls of the interface that look at several names mark themselves; within
// such a call the reported changes are taken in once, at its first look. A
// change made between two looks of one call is then as if made just after it.
thread_local int t_call_depth = 0;
thread_local bool t_taken_in = false;

// A child shares its parent's notification queue: whatever one read, the
// other would miss. The child starts again with a queue of its own.
void LockForFork() { g_mutex.lock(); }
void UnlockAfterFork() { g_mutex.unlock(); }
void ForgetInChild() {
  if (g_watcher.fd >= 0) close(g_watcher.fd);
  g_watcher = Watcher();
  g_mutex.unlock();
}

// Reads the names of the directory open as DIR_FD into NAMES. Takes DIR_FD.
bool ReadNames(int dir_fd, std::set<std::string> *names) {
  DIR *d = fdopendir(dir_fd);
  if (!d) {
    close(dir_fd);
    return false;
  }
  names->clear();
  errno = 0;
  while (struct dirent *entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names->insert(entry->d_name);
  }
  bool ok = errno == 0;
  closedir(d);
  return ok;
}

// The first of NAMES, in byte order, that equals NAME without regard to case.
bool Pick(const std::set<std::string> &names, const std::string &name, std::string *actual) {
  for (const std::string &candidate : names) {
    if (EqualNoCase(candidate, name)) {
      *actual = candidate;
      return true;
    }
  }
  return false;
}

bool StartLocked() {
  if (g_watcher.fd >= 0) return true;
  if (g_watcher.unavailable) return false;
  static std::once_flag handlers;
  std::call_once(handlers, [] { pthread_atfork(LockForFork, UnlockAfterFork, ForgetInChild); });
  g_watcher.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (g_watcher.fd < 0) g_watcher.unavailable = true;
  return g_watcher.fd >= 0;
}

// Applies every change reported so far to the names kept.
void DrainLocked() {
  if (t_call_depth > 0 && t_taken_in) return;
  if (t_call_depth > 0) t_taken_in = true;
  // Room for many events; a read that leaves room for the largest one has
  // emptied the queue (the kernel stops early only when the next event does
  // not fit).
  alignas(struct inotify_event) char buffer[16384];
  const size_t largest = sizeof(struct inotify_event) + NAME_MAX + 1;
  for (;;) {
    ssize_t n = read(g_watcher.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing more
    for (ssize_t pos = 0; pos < n;) {
      const struct inotify_event *event = (const struct inotify_event *)(buffer + pos);
      pos += (ssize_t)(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost: every directory is read again on its next use.
        for (auto &kv : g_watcher.watched) kv.second.listed = false;
        g_watcher.machine_changes++;
        continue;
      }
      if (event->wd == g_watcher.machine_wd) {
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          if (!(event->mask & IN_IGNORED)) inotify_rm_watch(g_watcher.fd, g_watcher.machine_wd);
          g_watcher.machine_wd = -1;
          g_watcher.machine_changes++;
        } else if (event->len && strcmp(event->name, kWatchedMachineFile) == 0) {
          g_watcher.machine_changes++;
        }
        continue;
      }
      auto it = g_watcher.watched.find(event->wd);
      if (it == g_watcher.watched.end()) continue;
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF)) {
        g_watcher.watched.erase(it);  // gone, or no longer followed
        continue;
      }
      if (event->mask & IN_MOVE_SELF) {
        // Moved elsewhere: where it is, and by what path, is no longer known.
        inotify_rm_watch(g_watcher.fd, it->first);
        g_watcher.watched.erase(it);
        continue;
      }
      std::string name = event->len ? event->name : "";
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) it->second.names.insert(name);
      if (event->mask & IN_DELETE) it->second.names.erase(name);
      // A rename that exchanges two names reports both as moved away and
      // moved in, in an order that says nothing of the end; rather than
      // guess, the directory is read again.
      if (event->mask & IN_MOVED_FROM) it->second.listed = false;
    }
    if ((size_t)n + largest <= sizeof buffer) return;
  }
}

// Stops following the least recently used directory when the table is full.
void MakeRoomLocked() {
  if (g_watcher.watched.size() < kMostDirectories) return;
  auto oldest = g_watcher.watched.begin();
  for (auto it = g_watcher.watched.begin(); it != g_watcher.watched.end(); ++it)
    if (it->second.last_use < oldest->second.last_use) oldest = it;
  inotify_rm_watch(g_watcher.fd, oldest->first);
  g_watcher.watched.erase(oldest);
}

// Reads DIR without following it: the look of a process that cannot follow.
bool ListOnce(const std::string &dir, const std::string &name, std::string *actual,
              bool *is_directory) {
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::set<std::string> names;
  *is_directory = dir_fd >= 0 && ReadNames(dir_fd, &names);
  return *is_directory && Pick(names, name, actual);
}

}  // namespace

bool FindWithoutCase(const std::string &dir, const std::string &name, std::string *actual,
                     bool *is_directory, std::string *real) {
  bool ignored;
  if (!is_directory) is_directory = &ignored;
  if (real) real->clear();
  // Which directory the path names now; the changes are taken in after
  // this, so a directory removed and another made in its place (perhaps
  // with the same inode) is never mistaken for the one followed.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *is_directory = false;
    return false;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!StartLocked()) return ListOnce(dir, name, actual, is_directory);
  DrainLocked();

  Directory *known = nullptr;
  int known_wd = -1;
  for (auto &kv : g_watcher.watched) {
    if (kv.second.device == (unsigned long long)st.st_dev &&
        kv.second.inode == (unsigned long long)st.st_ino) {
      known = &kv.second;
      known_wd = kv.first;
      break;
    }
  }
  if (!known || !known->listed) {
    // Follow first, then read: a change made between the two is reported
    // as well as read, and applying it again changes nothing.
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat opened;
    if (dir_fd < 0 || fstat(dir_fd, &opened) != 0) {
      if (dir_fd >= 0) close(dir_fd);
      *is_directory = false;
      return false;
    }
    bool same = known && known->device == (unsigned long long)opened.st_dev &&
                known->inode == (unsigned long long)opened.st_ino;
    if (known && !same) {
      // The path changed hands between the two looks: answer from what was
      // opened, and keep nothing.
      std::set<std::string> names;
      *is_directory = ReadNames(dir_fd, &names);
      return *is_directory && Pick(names, name, actual);
    }
    if (!known) {
      MakeRoomLocked();
      // Watched through the descriptor, so the watch is on the directory
      // just opened even if the path changed meanwhile.
      char self[64];
      snprintf(self, sizeof self, "/proc/self/fd/%d", dir_fd);
      int wd = inotify_add_watch(g_watcher.fd, self, kWatchMask);
      if (wd < 0) {
        std::set<std::string> names;
        *is_directory = ReadNames(dir_fd, &names);
        return *is_directory && Pick(names, name, actual);
      }
      char real[PATH_MAX];
      ssize_t length = readlink(self, real, sizeof real - 1);
      known = &g_watcher.watched[wd];
      known_wd = wd;
      known->real = length > 0 ? std::string(real, (size_t)length) : std::string();
      known->device = (unsigned long long)opened.st_dev;
      known->inode = (unsigned long long)opened.st_ino;
    }
    known->listed = ReadNames(dir_fd, &known->names);
    if (!known->listed) {
      inotify_rm_watch(g_watcher.fd, known_wd);
      g_watcher.watched.erase(known_wd);
      *is_directory = false;
      return false;
    }
  }
  known->last_use = ++g_watcher.uses;
  if (known->path != dir) {
    // The path now leads here, not to a directory followed before.
    for (auto &kv : g_watcher.watched)
      if (kv.second.path == dir) kv.second.path.clear();
    known->path = dir;
  }
  if (real) *real = known->real;
  *is_directory = true;
  return Pick(known->names, name, actual);
}

bool LikelyNewName(const std::string &dir, const std::string &name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto &kv : g_watcher.watched) {
    const Directory &known = kv.second;
    if (known.path == dir) return known.listed && known.names.count(name) == 0;
  }
  return false;
}

bool DirectoryWithin(const std::string &dir, const std::string &boundary) {
  for (int attempt = 0; attempt < 2; attempt++) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (!StartLocked()) break;
      DrainLocked();
      for (const auto &kv : g_watcher.watched) {
        const Directory &known = kv.second;
        if (known.path == dir && known.listed && !known.real.empty())
          return HostPathWithin(known.real, boundary);
      }
    }
    // Not followed yet: reading it once follows it.
    std::string ignored;
    bool is_directory = false;
    FindWithoutCase(dir, std::string(), &ignored, &is_directory);
    if (!is_directory) return false;
  }
  char real[PATH_MAX];
  return realpath(dir.c_str(), real) && HostPathWithin(real, boundary);
}

CallLooksOnce::CallLooksOnce() {
  if (t_call_depth++ == 0) t_taken_in = false;
}

CallLooksOnce::~CallLooksOnce() {
  if (--t_call_depth == 0) t_taken_in = false;
}

bool AttributeStoreChangedSince(const std::string &machine, unsigned long long *mark) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!StartLocked()) return true;
  bool fresh = false;  // a new watch: nothing is known of the time before it
  if (g_watcher.machine_wd < 0 || g_watcher.machine != machine) {
    if (g_watcher.machine_wd >= 0) inotify_rm_watch(g_watcher.fd, g_watcher.machine_wd);
    g_watcher.machine_wd = inotify_add_watch(g_watcher.fd, machine.c_str(), kMachineMask);
    g_watcher.machine = machine;
    if (g_watcher.machine_wd < 0) return true;  // unwatched: every look may find a change
    fresh = true;
  }
  DrainLocked();
  bool changed = fresh || *mark != g_watcher.machine_changes;
  *mark = g_watcher.machine_changes;
  return changed;
}

}  // namespace winsim
