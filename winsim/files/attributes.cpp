// File attributes. The host keeps none of Windows' attribute bits, so winsim
// keeps them in DIR/attributes, one line per file whose bits differ from
// what a new entry has (archive for a file, nothing for a directory):
//   <bits in hex> <device>:<inode> <host path>
// The inode ties a line to the file it was written for; a file that has
// since been replaced under the same name does not inherit it. Changes are
// made under the machine's lock, re-reading first, and written atomically.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/hot.h"
#include "core/machine.h"
#include "files/files_internal.h"
#include "files/followed.h"
#include "files/paths.h"
#include "winsim/kernel.h"

namespace winsim {

namespace {

struct Entry {
  DWORD bits = 0;
  unsigned long long device = 0;
  unsigned long long inode = 0;
};
typedef std::map<std::string, Entry> Entries;

}  // namespace

struct AttributeStore {
  Entries entries;
};

namespace {

// The parsed store, kept while the file on disk is unchanged. The file it
// was read from stays open, so that its inode cannot be freed and given to
// a later store: while the path shows the same device, inode, size and
// times (to the nanosecond), it is the same file, unchanged. (Every change
// renames a new file into place.)
struct Cache {
  unsigned long long generation = 0;  // the machine settings' generation of MACHINE
  std::string machine;  // the machine directory PATH lies in
  std::string path;
  bool valid = false;
  int fd = -1;  // the store read, or -1 when there was none
  struct stat st {};
  unsigned long long changes_seen = 0;  // the mark of AttributeStoreChangedSince
  AttributeSnapshot snapshot = std::make_shared<const AttributeStore>();
};
std::mutex g_cache_mutex;
Cache g_cache;

Entries ParseStore(const std::string &content) {
  Entries entries;
  for (const std::string &line : SplitLines(content)) {
    if (line.empty() || line[0] == ';') continue;
    unsigned bits = 0;
    unsigned long long device = 0, inode = 0;
    int consumed = 0;
    if (sscanf(line.c_str(), "%x %llu:%llu %n", &bits, &device, &inode, &consumed) != 3 ||
        consumed <= 0 || (size_t)consumed >= line.size())
      continue;
    Entry entry;
    entry.bits = bits & kKeptAttributes;
    entry.device = device;
    entry.inode = inode;
    entries[line.substr(consumed)] = entry;
  }
  return entries;
}

std::string FormatStore(const Entries &entries) {
  std::string content = "; file attributes kept by winsim: bits device:inode host-path\n";
  for (const auto &kv : entries) {
    char head[64];
    snprintf(head, sizeof head, "%08X %llu:%llu ", (unsigned)kv.second.bits, kv.second.device,
             kv.second.inode);
    content += head + kv.first + "\n";
  }
  return content;
}

bool SameStat(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool ReadAll(int fd, std::string *content) {
  content->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content->append(buffer, (size_t)n);
  }
}

// Brings the cache up to date with the store on disk: one stat when nothing
// changed. Caller holds g_cache_mutex. Readers take no machine lock: the
// store is only ever replaced whole.
WINSIM_HOT
void RefreshLocked() {
  // The machine directory changes only with its settings' generation.
  unsigned long long generation = MachineSettingsGeneration();
  if (generation != g_cache.generation) {
    g_cache.generation = generation;
    g_cache.machine = MachineDir();
    g_cache.path = g_cache.machine + "/attributes";
    g_cache.valid = false;
  }
  // Looked at again only when the kernel's notification says that some
  // process may have changed it since.
  if (!AttributeStoreChangedSince(g_cache.machine, &g_cache.changes_seen) && g_cache.valid) return;
  struct stat st;
  bool present = stat(g_cache.path.c_str(), &st) == 0;
  if (g_cache.valid && present == (g_cache.fd >= 0) && (!present || SameStat(st, g_cache.st)))
    return;
  // Read afresh, the content and its stat from one descriptor.
  if (g_cache.fd >= 0) close(g_cache.fd);
  g_cache.fd = -1;
  g_cache.valid = true;
  auto store = std::make_shared<AttributeStore>();
  int fd = present ? open(g_cache.path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  std::string content;
  if (fd >= 0 && fstat(fd, &g_cache.st) == 0 && ReadAll(fd, &content)) {
    store->entries = ParseStore(content);
    g_cache.fd = fd;
  } else if (fd >= 0) {
    close(fd);
    g_cache.valid = false;  // read again next time
  }
  g_cache.snapshot = std::move(store);
}

bool Matches(const Entry &entry, const struct stat &st) {
  return entry.device == (unsigned long long)st.st_dev && entry.inode == (unsigned long long)st.st_ino;
}

DWORD DefaultBits(const struct stat &st) { return S_ISDIR(st.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE; }

// Applies CHANGE to the store under the machine's lock, dropping lines of
// files that are gone or were replaced. Returns 0, or the Windows error
// when the store cannot be written (it is then as it was).
template <typename Change>
DWORD UpdateStore(Change change) {
  MachineLock lock("attributes");
  std::string path = MachineFile("attributes");
  std::string content;
  Entries entries;
  if (ReadWholeFile(path, &content)) entries = ParseStore(content);
  change(entries);
  for (auto it = entries.begin(); it != entries.end();) {
    struct stat st;
    if (stat(it->first.c_str(), &st) != 0 || !Matches(it->second, st) ||
        it->second.bits == DefaultBits(st))
      it = entries.erase(it);
    else
      ++it;
  }
  DWORD error = WriteStore(path, FormatStore(entries));
  if (error) return error;
  std::lock_guard<std::mutex> guard(g_cache_mutex);
  g_cache.valid = false;  // re-read on the next look
  return 0;
}

}  // namespace

WINSIM_HOT
AttributeSnapshot CurrentAttributes() {
  std::lock_guard<std::mutex> guard(g_cache_mutex);
  RefreshLocked();
  return g_cache.snapshot;
}

WINSIM_HOT
DWORD AttributesIn(const AttributeSnapshot &snapshot, const std::string &host,
                   const struct stat &st) {
  DWORD bits = DefaultBits(st);
  auto it = snapshot->entries.find(host);
  if (it != snapshot->entries.end() && Matches(it->second, st)) bits = it->second.bits;
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | bits;
  return bits ? bits : FILE_ATTRIBUTE_NORMAL;
}

WINSIM_HOT
bool RecordedIn(const AttributeSnapshot &snapshot, const std::string &host) {
  return snapshot->entries.find(host) != snapshot->entries.end();
}

DWORD AttributesOf(const std::string &host, const struct stat &st) {
  return AttributesIn(CurrentAttributes(), host, st);
}

DWORD RecordAttributes(const std::string &host, const struct stat &st, DWORD bits) {
  bits &= kKeptAttributes;
  {
    // Nothing to write when the store already says so.
    AttributeSnapshot snapshot = CurrentAttributes();
    auto it = snapshot->entries.find(host);
    bool recorded = it != snapshot->entries.end();
    if (!recorded && bits == DefaultBits(st)) return 0;
    if (recorded && Matches(it->second, st) && it->second.bits == bits) return 0;
  }
  return UpdateStore([&](Entries &entries) {
    Entry entry;
    entry.bits = bits;
    entry.device = (unsigned long long)st.st_dev;
    entry.inode = (unsigned long long)st.st_ino;
    entries[host] = entry;
  });
}

// A line that cannot be dropped for want of room does no harm: a file made
// later under that name writes its own line over it, and the next change
// of the store drops the lines of files that are gone.
void ForgetAttributes(const std::string &host) {
  if (!RecordedIn(CurrentAttributes(), host)) return;
  UpdateStore([&](Entries &entries) { entries.erase(host); });
}

bool SetHostFileAttributes(const std::string &host_path, DWORD attributes) {
  struct stat st;
  if (host_path.find('\n') != std::string::npos || stat(host_path.c_str(), &st) != 0) return false;
  return RecordAttributes(host_path, st, attributes) == 0;
}

}  // namespace winsim

using namespace winsim;

DWORD WINAPI GetFileAttributesA(LPCSTR name) {
  ResolvedPath path;
  DWORD error = 0;
  if (!ResolvePath(name, &path, &error)) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!path.parent_exists) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!path.exists) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  // "file\" asks for a directory of that name.
  if (path.trailing_separator && !path.IsDirectory()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(path.host, path.st);
}

BOOL WINAPI SetFileAttributesA(LPCSTR name, DWORD attributes) {
  ResolvedPath path;
  DWORD error = 0;
  if (!ResolvePath(name, &path, &error)) {
    SetLastError(error);
    return FALSE;
  }
  if (!path.parent_exists) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (!path.exists) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (path.trailing_separator && !path.IsDirectory()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_DIRECTORY and the bits the machine
  // does not model change nothing beyond clearing the four kept ones.
  error = RecordAttributes(path.host, path.st, attributes & kKeptAttributes);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
