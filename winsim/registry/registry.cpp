// The registry calls. The machine's registry lives in registry.reg; every
// call takes the machine's registry lock, re-reads the file when its text
// changed, and every change is written back whole and atomically before the
// lock is let go, so that processes of one machine see each other's changes
// and never lose one. A file that does not parse is never overwritten: the
// calls fail with ERROR_BADDB until it is repaired.
#include "winsim/registry.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/left_open.h"
#include "core/machine.h"
#include "registry/hive.h"
#include "registry/registry_internal.h"

namespace winsim {

namespace {

using hive::Hive;
using hive::Key;

constexpr LONG kErrorDiskFull = 112;  // ERROR_DISK_FULL

// What an open handle stands for. The path is kept folded; a key that this
// process deleted marks its handles, and a key that vanished from the file
// (another process deleted it) is found missing when the handle is used.
struct OpenKey {
  int root = 0;
  std::vector<std::string> path;
  REGSAM granted = 0;
  bool deleted = false;
};

struct RegistryState {
  std::mutex mutex;
  std::map<uintptr_t, OpenKey> keys;
  uintptr_t next_handle = 0x1000;
  // The hive as last read or written and the file text it stands for.
  std::unique_ptr<Hive> hive;
  std::string file;
  std::string text;
  bool file_missing = false;
  std::string fault;     // why the file did not parse, when it did not
  std::string reported;  // the fault last told on standard error
};

RegistryState &State() {
  static RegistryState *state = new RegistryState;  // lives until the process ends
  return *state;
}

thread_local int t_system_rights = 0;

// One registry call's hold on the hive: the process's and the machine's
// locks, and the hive as the file holds it now.
class Session {
 public:
  Session() : guard_(State().mutex), lock_("registry") { status_ = Load(); }
  LONG status() const { return status_; }
  Hive &hive() { return *State().hive; }
  // Writes the hive back if it changed.
  LONG Commit();

 private:
  LONG Load();

  std::lock_guard<std::mutex> guard_;
  MachineLock lock_;
  LONG status_;
};

// A hive that cannot be used is said once on standard error, and every
// registry call fails until the file is repaired.
LONG Refuse(RegistryState &s, const std::string &fault, LONG status) {
  s.hive.reset();
  s.file.clear();
  s.fault = fault;
  if (s.reported != s.fault) {
    fprintf(stderr, "winsim: the registry file %s; registry calls fail until it is repaired\n",
            s.fault.c_str());
    s.reported = s.fault;
  }
  return status;
}

LONG Session::Load() {
  RegistryState &s = State();
  std::string path = MachineFile("registry.reg");
  std::string text;
  bool missing = false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return Refuse(s, path + " cannot be read (" + strerror(errno) + ")", ERROR_CANTREAD);
    missing = true;  // a machine without a hive starts an empty one
  } else if (!S_ISREG(st.st_mode)) {
    return Refuse(s, path + " cannot be read (not a file)", ERROR_CANTREAD);
  } else if (!ReadWholeFile(path, &text)) {
    return Refuse(s, path + " cannot be read (" + strerror(errno) + ")", ERROR_CANTREAD);
  }
  if (s.hive && s.file == path && s.file_missing == missing && s.text == text) return ERROR_SUCCESS;

  std::unique_ptr<Hive> fresh(new Hive);
  std::string fault;
  if (!missing && !hive::ParseHive(text, fresh.get(), &fault))
    return Refuse(s, path + ", " + fault, ERROR_BADDB);
  s.hive = std::move(fresh);
  s.file = path;
  s.text = text;
  s.file_missing = missing;
  s.fault.clear();
  return ERROR_SUCCESS;
}

LONG Session::Commit() {
  RegistryState &s = State();
  std::string text = hive::FormatHive(*s.hive);
  if (!s.file_missing && text == s.text) return ERROR_SUCCESS;
  DWORD error = WriteStore(s.file, text);
  if (error) {
    // What is in memory is no longer what the file holds: read it again.
    s.hive.reset();
    s.file.clear();
    return error == (DWORD)kErrorDiskFull ? kErrorDiskFull : ERROR_CANTWRITE;
  }
  s.text = text;
  s.file_missing = false;
  return ERROR_SUCCESS;
}

int PredefinedRoot(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return hive::kClassesRoot;
  if (key == HKEY_CURRENT_USER) return hive::kCurrentUser;
  if (key == HKEY_LOCAL_MACHINE) return hive::kLocalMachine;
  if (key == HKEY_USERS) return hive::kUsers;
  return -1;
}

// The most a handle to a key under ROOT may hold for the calling thread. A
// user without administrator rights may read, but not change, the
// machine-wide part; their own part is theirs.
REGSAM MaxRights(int root) {
  if (t_system_rights > 0 || root == hive::kCurrentUser) return KEY_ALL_ACCESS;
  return ConfigBool("user", "administrator", true) ? KEY_ALL_ACCESS : KEY_READ;
}

// The access a new handle gets for REQUESTED, or ERROR_ACCESS_DENIED.
LONG Grant(REGSAM requested, REGSAM max, REGSAM *granted) {
  REGSAM wanted = requested & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL |
                                (REGSAM)MAXIMUM_ALLOWED);
  if (requested & GENERIC_READ) wanted |= KEY_READ;
  if (requested & GENERIC_WRITE) wanted |= KEY_WRITE;
  if (requested & GENERIC_EXECUTE) wanted |= KEY_EXECUTE;
  if (requested & GENERIC_ALL) wanted |= KEY_ALL_ACCESS;
  if (wanted & ~max) return ERROR_ACCESS_DENIED;
  *granted = (requested & (REGSAM)MAXIMUM_ALLOWED) ? (wanted | max) : wanted;
  return ERROR_SUCCESS;
}

// The handle's key as an OpenKey; predefined roots hold what the thread may.
LONG Resolve(HKEY key, OpenKey *out) {
  int root = PredefinedRoot(key);
  if (root >= 0) {
    out->root = root;
    out->path.clear();
    out->granted = MaxRights(root);
    out->deleted = false;
    return ERROR_SUCCESS;
  }
  auto it = State().keys.find((uintptr_t)key);
  if (it == State().keys.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

Key *Locate(Hive &hive, int root, const std::vector<std::string> &path) {
  Key *key = &hive.roots[root];
  for (const std::string &name : path) {
    key = key->Find(name);
    if (!key) return nullptr;
  }
  return key;
}

// The key behind an open handle, when the handle holds every right in NEED.
LONG KeyOf(Session &session, HKEY handle, REGSAM need, OpenKey *open, Key **key) {
  LONG rc = Resolve(handle, open);
  if (rc != ERROR_SUCCESS) return rc;
  if (session.status() != ERROR_SUCCESS) return session.status();
  if (open->deleted) return ERROR_KEY_DELETED;
  *key = Locate(session.hive(), open->root, open->path);
  if (!*key) return ERROR_KEY_DELETED;
  if (need & ~open->granted) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// A relative key path: names between backslashes. A backslash at the start
// is refused; backslashes that follow one another or end the path part no
// names, as in Windows, where "Software\\" and "Software\\\\" open Software.
// Names holding line breaks cannot be kept in the registry file and are
// refused.
LONG SplitSubKey(const char *sub_key, std::vector<std::string> *parts) {
  parts->clear();
  std::string path = sub_key;
  if (path[0] == '\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('\\', start);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    if (name.find_first_of("\r\n") != std::string::npos) return ERROR_INVALID_PARAMETER;
    parts->push_back(name);
  }
  return ERROR_SUCCESS;
}

HKEY NewHandle(const OpenKey &open) {
  RegistryState &s = State();
  uintptr_t value = s.next_handle;
  s.next_handle += 4;
  s.keys[value] = open;
  return (HKEY)value;
}

}  // namespace

void ListRegistryKeys(std::vector<std::string> &lines) {
  RegistryState &s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  for (const auto &kv : s.keys) {
    std::string path = hive::RootName(kv.second.root);
    for (const std::string &name : kv.second.path) path += "\\" + name;
    lines.push_back("key " + HandleText(kv.first) + " " + path);
  }
}

namespace {

std::vector<std::string> Folded(std::vector<std::string> path) {
  for (std::string &name : path) name = hive::FoldName(name);
  return path;
}

// After a key was deleted: its handles (and, for a whole tree, the handles
// of the keys below it) now fail with ERROR_KEY_DELETED.
void MarkDeleted(int root, const std::vector<std::string> &folded_path, bool tree) {
  for (auto &entry : State().keys) {
    OpenKey &open = entry.second;
    if (open.root != root || open.path.size() < folded_path.size()) continue;
    if (!tree && open.path.size() != folded_path.size()) continue;
    if (std::equal(folded_path.begin(), folded_path.end(), open.path.begin())) open.deleted = true;
  }
}

std::string ValueName(const char *name) { return name ? std::string(name) : std::string(); }

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

SystemRegistryRights::SystemRegistryRights() { t_system_rights++; }
SystemRegistryRights::~SystemRegistryRights() { t_system_rights--; }

bool DeleteRegistryTree(const std::string &hklm_path) {
  if (hklm_path.empty()) return false;
  Session session;
  if (session.status() != ERROR_SUCCESS) return false;
  std::vector<std::string> parts;
  if (SplitSubKey(hklm_path.c_str(), &parts) != ERROR_SUCCESS) return false;
  std::vector<std::string> parent_path(parts.begin(), parts.end() - 1);
  Key *parent = Locate(session.hive(), hive::kLocalMachine, parent_path);
  if (!parent || !parent->Remove(parts.back())) return false;
  if (session.Commit() != ERROR_SUCCESS) return false;
  MarkDeleted(hive::kLocalMachine, Folded(parts), true);
  return true;
}

LONG WriteRegistryKey(const std::string &hklm_path, const std::vector<hive::Value> &values) {
  Session session;
  if (session.status() != ERROR_SUCCESS) return session.status();
  std::vector<std::string> parts;
  LONG rc = SplitSubKey(hklm_path.c_str(), &parts);
  if (rc != ERROR_SUCCESS) return rc;
  if (parts.empty() || parts.size() > hive::kMaxDepth) return ERROR_INVALID_PARAMETER;
  Key *target = &session.hive().roots[hive::kLocalMachine];
  for (const std::string &name : parts) target = target->FindOrAdd(name);
  for (const hive::Value &value : values) target->SetValue(value.name, value.type, value.data);
  return session.Commit();
}

bool RegistryExportText(const std::string &key_path, std::string *text, std::string *error) {
  Session session;
  if (session.status() != ERROR_SUCCESS) {
    *error = "the registry file " + State().fault;
    return false;
  }
  if (key_path.empty()) {
    *text = hive::FormatHive(session.hive());
    return true;
  }
  size_t slash = key_path.find('\\');
  int root = hive::RootFromName(key_path.substr(0, slash));
  if (root < 0) {
    *error = "no root key named in " + key_path;
    return false;
  }
  Key *key = &session.hive().roots[root];
  std::string full = hive::RootName(root);
  if (slash != std::string::npos && slash + 1 < key_path.size()) {
    std::vector<std::string> parts;
    if (SplitSubKey(key_path.c_str() + slash + 1, &parts) != ERROR_SUCCESS) {
      *error = "bad key path " + key_path;
      return false;
    }
    for (const std::string &name : parts) {
      key = key->Find(name);
      if (!key) {
        *error = "no key " + key_path;
        return false;
      }
      full += "\\" + key->name;
    }
  }
  *text = "REGEDIT4\n\n" + hive::FormatTree(*key, full);
  return true;
}

}  // namespace winsim

using winsim::hive::Key;

// On failure the handle is set to null, as Windows sets it.
LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (options != 0) return ERROR_INVALID_PARAMETER;
  winsim::Session session;
  winsim::OpenKey open;
  Key *base = nullptr;
  LONG rc = winsim::KeyOf(session, key, 0, &open, &base);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parts;
  if (sub_key && *sub_key) {
    rc = winsim::SplitSubKey(sub_key, &parts);
    if (rc != ERROR_SUCCESS) return rc;
  }
  Key *target = base;
  for (const std::string &name : parts) {
    target = target->Find(name);
    if (!target) return ERROR_FILE_NOT_FOUND;
  }
  winsim::OpenKey opened;
  opened.root = open.root;
  opened.path = open.path;
  for (const std::string &name : parts) opened.path.push_back(winsim::hive::FoldName(name));
  rc = winsim::Grant(access, winsim::MaxRights(open.root), &opened.granted);
  if (rc != ERROR_SUCCESS) return rc;
  *result = winsim::NewHandle(opened);
  return ERROR_SUCCESS;
}

// Without a sub key this gives back the handle it was given, as Windows
// does; on failure the handle is set to null.
LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  if (!sub_key || !*sub_key) {
    std::lock_guard<std::mutex> guard(winsim::State().mutex);
    winsim::OpenKey open;
    LONG rc = winsim::Resolve(key, &open);
    if (rc != ERROR_SUCCESS) {
      *result = nullptr;
      return rc;
    }
    *result = key;
    return ERROR_SUCCESS;
  }
  return RegOpenKeyExA(key, sub_key, 0, MAXIMUM_ALLOWED, result);
}

// Opens or creates the key, with every missing key on its path, and asks for
// full access to it; without a sub key it gives back the handle it was given.
LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  if (!sub_key || !*sub_key) {
    std::lock_guard<std::mutex> guard(winsim::State().mutex);
    winsim::OpenKey open;
    LONG rc = winsim::Resolve(key, &open);
    if (rc != ERROR_SUCCESS) return rc;
    *result = key;
    return ERROR_SUCCESS;
  }
  winsim::Session session;
  winsim::OpenKey open;
  Key *target = nullptr;
  LONG rc = winsim::KeyOf(session, key, 0, &open, &target);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parts;
  rc = winsim::SplitSubKey(sub_key, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  if (open.path.size() + parts.size() > winsim::hive::kMaxDepth) return ERROR_INVALID_PARAMETER;
  winsim::OpenKey opened;
  opened.root = open.root;
  opened.path = open.path;
  rc = winsim::Grant(KEY_ALL_ACCESS, winsim::MaxRights(open.root), &opened.granted);
  if (rc != ERROR_SUCCESS) return rc;
  for (const std::string &name : parts) {
    Key *child = target->Find(name);
    if (!child) {
      // The hives sit directly under these two roots; no key can be added beside them.
      bool hive_root = opened.path.empty() && (open.root == winsim::hive::kLocalMachine ||
                                               open.root == winsim::hive::kUsers);
      if (hive_root) return ERROR_ACCESS_DENIED;
      child = target->FindOrAdd(name);
    }
    target = child;
    opened.path.push_back(winsim::hive::FoldName(name));
  }
  rc = session.Commit();
  if (rc != ERROR_SUCCESS) return rc;
  *result = winsim::NewHandle(opened);
  return ERROR_SUCCESS;
}

// Asked for the size alone, the size is cleared first: a value that is not
// there reads as 0 bytes. With a buffer a failure leaves the size as it was,
// but ERROR_MORE_DATA, which gives the size needed. A text stored without
// its terminating zero gets one in the buffer where there is room for it;
// the size is still the stored data's.
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD size) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  if (!data && size) *size = 0;
  winsim::Session session;
  winsim::OpenKey open;
  Key *target = nullptr;
  LONG rc = winsim::KeyOf(session, key, KEY_QUERY_VALUE, &open, &target);
  if (rc != ERROR_SUCCESS) return rc;
  const winsim::hive::Value *value = target->FindValue(winsim::ValueName(name));
  if (!value) return ERROR_FILE_NOT_FOUND;
  if (type) *type = value->type;
  DWORD needed = (DWORD)value->data.size();
  if (!size) return ERROR_SUCCESS;
  if (data) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    memcpy(data, value->data.data(), needed);
    if (winsim::IsTextType(value->type) && needed > 0 && needed < *size && data[needed - 1] != 0)
      data[needed] = 0;
  }
  *size = needed;
  return ERROR_SUCCESS;
}

// The data is kept as given, SIZE bytes of it, whatever the type, but for
// one thing: a text whose size leaves out its terminating zero (the byte
// after the SIZE given is zero, the last one given is not) is kept with
// that zero, as Windows keeps it. Windows reads that byte past the size
// given, and so does this.
LONG WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data,
                           DWORD size) {
  if (!data && size > 0) return ERROR_NOACCESS;
  if (winsim::IsTextType(type) && size > 0 && data[size - 1] != 0 && data[size] == 0) size++;
  winsim::Session session;
  winsim::OpenKey open;
  Key *target = nullptr;
  LONG rc = winsim::KeyOf(session, key, KEY_SET_VALUE, &open, &target);
  if (rc != ERROR_SUCCESS) return rc;
  target->SetValue(winsim::ValueName(name), type,
                   size ? std::string((const char *)data, size) : std::string());
  return session.Commit();
}

// A key with subkeys is not deleted: NT refuses it with ERROR_ACCESS_DENIED.
LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  if (!sub_key) return ERROR_INVALID_PARAMETER;
  winsim::Session session;
  winsim::OpenKey open;
  Key *base = nullptr;
  LONG rc = winsim::KeyOf(session, key, 0, &open, &base);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> path = open.path;
  if (*sub_key) {
    std::vector<std::string> parts;
    rc = winsim::SplitSubKey(sub_key, &parts);
    if (rc != ERROR_SUCCESS) return rc;
    for (const std::string &name : parts) path.push_back(winsim::hive::FoldName(name));
  }
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root key
  std::vector<std::string> parent_path(path.begin(), path.end() - 1);
  Key *parent = winsim::Locate(session.hive(), open.root, parent_path);
  Key *target = parent ? parent->Find(path.back()) : nullptr;
  if (!target) return ERROR_FILE_NOT_FOUND;
  if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
  if (!(winsim::MaxRights(open.root) & DELETE)) return ERROR_ACCESS_DENIED;
  parent->Remove(path.back());
  rc = session.Commit();
  if (rc != ERROR_SUCCESS) return rc;
  winsim::MarkDeleted(open.root, path, false);
  return ERROR_SUCCESS;
}

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR name) {
  winsim::Session session;
  winsim::OpenKey open;
  Key *target = nullptr;
  LONG rc = winsim::KeyOf(session, key, KEY_SET_VALUE, &open, &target);
  if (rc != ERROR_SUCCESS) return rc;
  if (!target->DeleteValue(winsim::ValueName(name))) return ERROR_FILE_NOT_FOUND;
  return session.Commit();
}

// SIZE is the room in characters, the terminating zero included.
LONG WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size) {
  winsim::Session session;
  winsim::OpenKey open;
  Key *target = nullptr;
  LONG rc = winsim::KeyOf(session, key, KEY_ENUMERATE_SUB_KEYS, &open, &target);
  if (rc != ERROR_SUCCESS) return rc;
  if (index >= target->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  if (!name) return ERROR_INVALID_PARAMETER;
  const std::string &found = std::next(target->subkeys.begin(), (long)index)->second->name;
  if (found.size() + 1 > size) return ERROR_MORE_DATA;
  memcpy(name, found.c_str(), found.size() + 1);
  return ERROR_SUCCESS;
}

// The predefined roots need no closing; closing one is allowed and does nothing.
LONG WINAPI RegCloseKey(HKEY key) {
  if (winsim::PredefinedRoot(key) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(winsim::State().mutex);
  return winsim::State().keys.erase((uintptr_t)key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
