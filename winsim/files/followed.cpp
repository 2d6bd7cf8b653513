// The directories this process follows (the interface is files/followed.h).
// It keeps the names of the directories it has read, and the kernel's
// file-change notification (inotify) reports every name made or removed in
// them since, by any process: a directory is read once and then followed,
// not read on every call. Without the notification (inotify or /proc
// missing, limits reached), or with following switched off, every look
// reads the directory, as a plain listing would.
//
// A path is known to name a followed directory without looking at the disk
// while the directory is placed: every directory from the host's root down
// to it is followed too (held open, and watched), none was reached through
// a link, and none of the names on the way has changed since; any change of
// such a name, by any process, is reported by the directory that holds it.
// The copy then opens its files through the directory's descriptor. What
// the kernel does not report is a file system mounted over a directory on
// the way: that is seen once the directory is let go and placed again. A
// directory reached through a link is not placed; a path to it is looked up
// (stat) on every look, and the directory is known by its device and inode.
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
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hot.h"
#include "files/files_internal.h"
#include "files/followed.h"
#include "files/names.h"

namespace winsim {

namespace {

// What changes the names of a directory, and what ends its watch.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
    IN_ONLYDIR;
// What changes a directory's names, or the place of a directory in it.
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The most directories followed at once; the least recently used goes first.
constexpr size_t kMostDirectories = 128;

struct Directory {
  unsigned long long device = 0, inode = 0;
  std::string real;     // where it is, as the kernel names it (links resolved)
  bool listed = false;  // NAMES is what the directory holds
  Names names;
  unsigned long long last_use = 0;
  int fd = -1;          // kept open while it is followed
  // Placed: PATH names this directory for sure, because every directory
  // from the host's root down to it is followed, none of them was reached
  // through a link, and none of the names on the way has changed since (a
  // change is reported by the directory holding the name). A directory
  // that is not placed is known only by its device and inode, and a path
  // is looked up (stat) to tell whether it names it.
  bool placed = false;
  std::string path;     // when placed (Watcher::placed holds a view of it)
  int parent = -1;      // the watch of the directory holding it, when placed
  std::string entry;    // its name there
  std::map<std::string, int> children;  // placed directories in it, by name
};

struct Watcher {
  int fd = -1;                       // the notification queue, or -1
  int machine_wd = -1;               // the machine directory's watch, or -1
  std::string machine;               // the machine directory it watches
  unsigned long long machine_changes = 1;  // counts changes of the files watched there
  bool unavailable = false;          // inotify cannot be had: read every time
  std::map<int, Directory> watched;  // by watch descriptor
  // The placed directories, by path: views of their PATH, which does not
  // change while they are placed, with their watch and their entry in
  // WATCHED (a node there does not move).
  struct Placed {
    int wd;
    Directory *dir;
  };
  std::unordered_map<std::string_view, Placed> placed;
  unsigned long long uses = 0;
};

// The lock is held across fork (see the handlers below), so a child never
// inherits it locked.
std::mutex g_mutex;
Watcher g_watcher;

// The machine directory is watched for the files that winsim keeps there and
// reads often: a change is one made, removed, renamed, or written and closed.
// (It may be followed as a directory as well: the two watches are one, with
// both masks.)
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
  for (auto &kv : g_watcher.watched)
    if (kv.second.fd >= 0) close(kv.second.fd);
  g_watcher = Watcher();
  g_mutex.unlock();
}

// Following is switched off by WINSIM_FOLLOW_DIRECTORIES=0: no directory
// is followed, as where one cannot be (its watch refused), and every look
// reads the disk. (Read once: a process follows or does not for its whole
// life.)
bool SwitchedOff() {
  static const bool off = [] {
    const char *value = getenv("WINSIM_FOLLOW_DIRECTORIES");
    return value && strcmp(value, "0") == 0;
  }();
  return off;
}

WINSIM_HOT
bool StartLocked() {
  if (g_watcher.fd >= 0) return true;
  if (g_watcher.unavailable) return false;
  static std::once_flag handlers;
  std::call_once(handlers, [] { pthread_atfork(LockForFork, UnlockAfterFork, ForgetInChild); });
  g_watcher.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (g_watcher.fd < 0) g_watcher.unavailable = true;
  return g_watcher.fd >= 0;
}

// The directory WD and every directory placed below it are no longer known
// to be where their paths say.
void UnplaceLocked(int wd) {
  auto it = g_watcher.watched.find(wd);
  if (it == g_watcher.watched.end() || !it->second.placed) return;
  Directory &dir = it->second;
  dir.placed = false;
  auto by_path = g_watcher.placed.find(dir.path);
  if (by_path != g_watcher.placed.end() && by_path->second.wd == wd) g_watcher.placed.erase(by_path);
  auto parent = g_watcher.watched.find(dir.parent);
  if (parent != g_watcher.watched.end()) parent->second.children.erase(dir.entry);
  dir.parent = -1;
  std::map<std::string, int> children;
  children.swap(dir.children);
  for (const auto &child : children) UnplaceLocked(child.second);
}

// Stops following WD; REMOVE_WATCH when the watch is still there.
void ForgetLocked(int wd, bool remove_watch) {
  auto it = g_watcher.watched.find(wd);
  if (it == g_watcher.watched.end()) return;
  UnplaceLocked(wd);
  if (it->second.fd >= 0) close(it->second.fd);
  // The machine directory's watch is shared: it stays for the store.
  if (remove_watch && wd != g_watcher.machine_wd) inotify_rm_watch(g_watcher.fd, wd);
  g_watcher.watched.erase(it);
}

// Applies every change reported so far to the names kept.
WINSIM_HOT
void DrainLocked() {
  if (t_call_depth > 0 && t_taken_in) return;
  if (t_call_depth > 0) t_taken_in = true;
  // Room for many events; a read that leaves room for the largest one has
  // emptied the queue (the kernel stops early only when the next event does
  // not fit).
  alignas(struct inotify_event) char buffer[16384];
  const size_t largest = sizeof(struct inotify_event) + NAME_MAX + 1;
  // Events come in runs for one directory: the last one found is kept
  // until a directory is let go.
  int last_wd = -1;
  Directory *last = nullptr;
  for (;;) {
    ssize_t n = read(g_watcher.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing more
    for (ssize_t pos = 0; pos < n;) {
      const struct inotify_event *event = (const struct inotify_event *)(buffer + pos);
      pos += (ssize_t)(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost: every directory is read and placed again on
        // its next use.
        for (auto &kv : g_watcher.watched) {
          kv.second.listed = false;
          kv.second.placed = false;
          kv.second.parent = -1;
          kv.second.children.clear();
        }
        g_watcher.placed.clear();
        g_watcher.machine_changes++;
        last_wd = -1;
        continue;
      }
      bool ends = (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
      if (event->wd == g_watcher.machine_wd) {
        if (ends) {
          if (!(event->mask & IN_IGNORED)) inotify_rm_watch(g_watcher.fd, g_watcher.machine_wd);
          g_watcher.machine_wd = -1;
          g_watcher.machine_changes++;
        } else if (event->len && strcmp(event->name, kWatchedMachineFile) == 0) {
          g_watcher.machine_changes++;
        }
      }
      if (event->wd != last_wd) {
        auto it = g_watcher.watched.find(event->wd);
        last = it == g_watcher.watched.end() ? nullptr : &it->second;
        last_wd = event->wd;
      }
      if (!last) continue;
      if (ends) {
        // Gone, moved elsewhere (where it is, and by what path, is no
        // longer known), or no longer followed.
        ForgetLocked(event->wd, !(event->mask & IN_IGNORED));
        last_wd = -1;
        continue;
      }
      if (!(event->mask & kNameEvents)) continue;
      const char *name = event->len ? event->name : "";
      Directory &dir = *last;
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) dir.names.Insert(name);
      if (event->mask & IN_DELETE) dir.names.Erase(name);
      // A rename that exchanges two names reports both as moved away and
      // moved in, in an order that says nothing of the end; rather than
      // guess, the directory is read again.
      if (event->mask & IN_MOVED_FROM) dir.listed = false;
      // The name of a directory placed here now names something else. A
      // directory removed is let go at once: while this process holds it
      // open, the kernel reports its own end only when it is closed.
      if (!dir.children.empty()) {
        auto child = dir.children.find(name);
        if (child != dir.children.end()) {
          if (event->mask & IN_DELETE) {
            ForgetLocked(child->second, true);
            last_wd = -1;
          } else {
            UnplaceLocked(child->second);
          }
        }
      }
    }
    if ((size_t)n + largest <= sizeof buffer) return;
  }
}

// Stops following the least recently used directory when the table is
// full. A directory that holds placed ones goes only after them.
void MakeRoomLocked() {
  if (g_watcher.watched.size() < kMostDirectories) return;
  auto oldest = g_watcher.watched.end();
  for (auto it = g_watcher.watched.begin(); it != g_watcher.watched.end(); ++it)
    if (it->second.children.empty() &&
        (oldest == g_watcher.watched.end() || it->second.last_use < oldest->second.last_use))
      oldest = it;
  if (oldest != g_watcher.watched.end()) ForgetLocked(oldest->first, true);
}

// Follows the directory open as FD (taken): watches it, and reads its names
// unless LIST is false. Returns its watch, or -1 (FD closed).
int FollowLocked(int fd, bool list) {
  struct stat opened;
  if (SwitchedOff() || fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode)) {
    close(fd);
    return -1;
  }
  MakeRoomLocked();
  // Watched through the descriptor, so the watch is on the directory just
  // opened even if the path changed meanwhile. A directory watched already
  // gives the watch it has.
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int wd = inotify_add_watch(g_watcher.fd, self, kWatchMask | IN_MASK_ADD);
  if (wd < 0) {
    close(fd);
    return -1;
  }
  Directory &dir = g_watcher.watched[wd];
  if (dir.fd < 0) {
    char real[PATH_MAX];
    ssize_t length = readlink(self, real, sizeof real - 1);
    dir.real = length > 0 ? std::string(real, (size_t)length) : std::string();
    dir.device = (unsigned long long)opened.st_dev;
    dir.inode = (unsigned long long)opened.st_ino;
    dir.fd = fd;
  } else {
    close(fd);
  }
  // Follow first, then read: a change made between the two is reported
  // as well as read, and applying it again changes nothing.
  if (list && !dir.listed) {
    int copy = dup(dir.fd);
    dir.listed = copy >= 0 && ReadNames(copy, &dir.names);
    if (!dir.listed) {
      ForgetLocked(wd, true);
      return -1;
    }
  }
  dir.last_use = ++g_watcher.uses;
  return wd;
}

// Records that PATH names the directory WD, found as ENTRY in PARENT (-1
// for the host's root).
void PlaceLocked(int wd, std::string_view path, int parent, const std::string &entry) {
  UnplaceLocked(wd);
  auto old = g_watcher.placed.find(path);
  if (old != g_watcher.placed.end()) UnplaceLocked(old->second.wd);
  Directory &dir = g_watcher.watched[wd];
  dir.placed = true;
  dir.path.assign(path.data(), path.size());
  dir.parent = parent;
  dir.entry = entry;
  if (parent >= 0) g_watcher.watched[parent].children[entry] = wd;
  g_watcher.placed[dir.path] = Watcher::Placed{wd, &dir};
}

// The directory that the host path DIR names, placed, reading its names
// when LIST: found among those placed, or placed now by opening each
// directory on the way from the deepest one placed, no link followed.
// Null when DIR cannot be placed so: *MISSING then tells whether DIR is
// surely no directory (a name on the way does not exist as written).
WINSIM_HOT
Directory *PlacedLocked(std::string_view dir, bool list, bool *missing) {
  *missing = false;
  auto known = g_watcher.placed.find(dir);
  if (known != g_watcher.placed.end()) {
    Directory &found = *known->second.dir;
    if (list && !found.listed) {
      int copy = dup(found.fd);
      found.listed = copy >= 0 && ReadNames(copy, &found.names);
      if (!found.listed) return nullptr;
    }
    found.last_use = ++g_watcher.uses;
    return &found;
  }
  if (dir.empty() || dir[0] != '/') return nullptr;
  // The deepest directory on the way that is placed, else the root.
  size_t done = 0;  // DIR up to here is placed
  int parent = -1;
  for (size_t slash = dir.size(); slash > 0 && parent < 0;) {
    slash = dir.rfind('/', slash - 1);
    auto it = g_watcher.placed.find(slash == 0 ? std::string_view("/") : dir.substr(0, slash));
    if (it != g_watcher.placed.end()) {
      parent = it->second.wd;
      done = slash;
    }
    if (slash == 0) break;
  }
  if (parent < 0) {
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    parent = fd >= 0 ? FollowLocked(fd, false) : -1;
    if (parent < 0) return nullptr;
    PlaceLocked(parent, "/", -1, std::string());
    done = 0;
    if (dir.size() == 1) return PlacedLocked(dir, list, missing);
  }
  while (done < dir.size()) {
    size_t start = done + 1;
    size_t end = dir.find('/', start);
    if (end == std::string_view::npos) end = dir.size();
    std::string entry(dir.substr(start, end - start));
    if (entry.empty() || entry == "." || entry == "..") return nullptr;
    g_watcher.watched[parent].last_use = ++g_watcher.uses;
    int fd = openat(g_watcher.watched[parent].fd, entry.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      *missing = errno == ENOENT;
      return nullptr;
    }
    int wd = FollowLocked(fd, list && end == dir.size());
    // The way may have been let go to make room: placed again next time.
    if (wd < 0 || g_watcher.watched.count(parent) == 0) return nullptr;
    PlaceLocked(wd, dir.substr(0, end), parent, entry);
    parent = wd;
    done = end;
  }
  return &g_watcher.watched[parent];
}

// Whether DIR lies within BOUNDARY: by REAL, where it was when first
// followed, when that is known; else where the kernel resolves it now.
bool WithinBoundary(const std::string &real, std::string_view dir, const std::string &boundary) {
  if (!real.empty()) return HostPathWithin(real, boundary);
  char resolved[PATH_MAX];
  struct stat st;
  return realpath(std::string(dir).c_str(), resolved) && stat(resolved, &st) == 0 && S_ISDIR(st.st_mode) &&
         HostPathWithin(resolved, boundary);
}

// FindWithoutCase's look. *REAL is where DIR is, as known when it was
// first followed; empty when not known.
bool FindName(const std::string &dir, const std::string &name, std::string *actual,
              bool *is_directory, std::string *real) {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!StartLocked()) return PickInListing(dir, name, actual, is_directory);
  DrainLocked();
  bool missing = false;
  if (Directory *placed = PlacedLocked(dir, true, &missing)) {
    *real = placed->real;
    *is_directory = true;
    return placed->names.Pick(name, actual);
  }
  if (missing) {
    *is_directory = false;
    return false;
  }
  lock.unlock();

  // Not placed (reached through a link, say): which directory the path
  // names now; the changes are taken in after this, so a directory removed
  // and another made in its place (perhaps with the same inode) is never
  // mistaken for the one followed.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *is_directory = false;
    return false;
  }
  lock.lock();
  DrainLocked();
  Directory *known = nullptr;
  for (auto &kv : g_watcher.watched) {
    if (kv.second.device == (unsigned long long)st.st_dev &&
        kv.second.inode == (unsigned long long)st.st_ino) {
      known = &kv.second;
      break;
    }
  }
  if (!known || !known->listed) {
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat opened;
    if (dir_fd < 0 || fstat(dir_fd, &opened) != 0) {
      if (dir_fd >= 0) close(dir_fd);
      *is_directory = false;
      return false;
    }
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      // The path changed hands between the two looks: answer from what was
      // opened, and keep nothing.
      Names names;
      *is_directory = ReadNames(dir_fd, &names);
      return *is_directory && names.Pick(name, actual);
    }
    int wd = FollowLocked(dir_fd, true);
    if (wd < 0) {
      // Not followed: read once.
      return PickInListing(dir, name, actual, is_directory);
    }
    known = &g_watcher.watched[wd];
  }
  known->last_use = ++g_watcher.uses;
  *real = known->real;
  *is_directory = true;
  return known->names.Pick(name, actual);
}

}  // namespace

bool FindWithoutCase(const std::string &dir, const std::string &name, std::string *actual,
                     bool *is_directory, const std::string *boundary, bool *within) {
  bool directory = false;
  std::string real;
  bool found = FindName(dir, name, actual, &directory, &real);
  if (is_directory) *is_directory = directory;
  if (boundary && directory) *within = WithinBoundary(real, dir, *boundary);
  return found;
}

WINSIM_HOT
int OpenInDirectory(const std::string &path, int flags, mode_t mode, const std::string *boundary,
                    bool *within) {
  const char *last = (const char *)memrchr(path.data(), '/', path.size());
  size_t slash = last ? (size_t)(last - path.data()) : 0;
  std::string_view dir = slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (last && StartLocked()) {
      DrainLocked();
      bool missing = false;
      Directory *placed = PlacedLocked(dir, false, &missing);
      if (placed) {
        int fd = openat(placed->fd, path.c_str() + slash + 1, flags, mode);
        if (fd >= 0 && boundary) *within = WithinBoundary(placed->real, dir, *boundary);
        return fd;
      }
    }
  }
  int fd = open(path.c_str(), flags, mode);
  if (fd >= 0 && boundary) *within = DirectoryWithin(std::string(dir), *boundary);
  return fd;
}

WINSIM_HOT
bool KnownNewName(std::string_view dir, const std::string &name, const std::string &boundary,
                  bool *within) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!StartLocked()) return false;
  DrainLocked();
  auto it = g_watcher.placed.find(dir);
  if (it == g_watcher.placed.end()) return false;
  Directory &known = *it->second.dir;
  if (!known.listed || known.real.empty() || known.names.Holds(name)) return false;
  known.last_use = ++g_watcher.uses;
  *within = HostPathWithin(known.real, boundary);
  return true;
}

bool DirectoryWithin(const std::string &dir, const std::string &boundary) {
  std::string real;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (StartLocked()) {
      DrainLocked();
      bool missing = false;
      Directory *placed = PlacedLocked(dir, false, &missing);
      if (placed) real = placed->real;
      else if (missing) return false;
    }
  }
  return WithinBoundary(real, dir, boundary);
}

CallLooksOnce::CallLooksOnce() {
  if (t_call_depth++ == 0) t_taken_in = false;
}

CallLooksOnce::~CallLooksOnce() {
  if (--t_call_depth == 0) t_taken_in = false;
}

WINSIM_HOT
bool AttributeStoreChangedSince(const std::string &machine, unsigned long long *mark) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!StartLocked()) return true;
  bool fresh = false;  // a new watch: nothing is known of the time before it
  if (g_watcher.machine_wd < 0 || g_watcher.machine != machine) {
    if (g_watcher.machine_wd >= 0) inotify_rm_watch(g_watcher.fd, g_watcher.machine_wd);
    g_watcher.machine_wd =
        inotify_add_watch(g_watcher.fd, machine.c_str(), kMachineMask | IN_MASK_ADD);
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
