// The registry's keys and values in memory, and their text form: the
// machine's registry.reg, a REGEDIT4 file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {
namespace hive {

// NT keeps a tree at most this many levels deep.
constexpr size_t kMaxDepth = 512;

struct Value {
  std::string name;  // "" is the key's default value
  DWORD type = 0;
  std::string data;  // the bytes exactly as stored
};

struct Key {
  std::string name;  // as it was created
  // By folded name, so that they come in the order NT enumerates them.
  std::map<std::string, std::unique_ptr<Key>> subkeys;
  std::vector<Value> values;  // in the order they were first set

  Key *Find(const std::string &child) const;
  Key *FindOrAdd(const std::string &child);
  bool Remove(const std::string &child);
  const Value *FindValue(const std::string &value_name) const;
  // Replaces the data and type of an existing value (keeping its name's
  // case and its place) or appends a new one.
  void SetValue(const std::string &value_name, DWORD type, const std::string &data);
  bool DeleteValue(const std::string &value_name);
};

enum Root { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kRootCount };
const char *RootName(int root);
// The root's index for its full name ("HKEY_LOCAL_MACHINE") or the usual
// short form ("HKLM"), in any case; -1 for anything else.
int RootFromName(const std::string &name);

struct Hive {
  Key roots[kRootCount];
  Hive();
};

// Names compare as NT compares them: without regard to case, for the
// letters of the ANSI code page too.
std::string FoldName(const std::string &name);

// Reads a registry file. On failure *hive is unspecified and *error tells
// the line and the fault.
bool ParseHive(const std::string &text, Hive *hive, std::string *error);
// The whole file: header, then every key that exists, each root in turn.
std::string FormatHive(const Hive &hive);
// The sections of KEY and everything below it; PATH is KEY's full name.
std::string FormatTree(const Key &key, const std::string &path);

}  // namespace hive
}  // namespace winsim
