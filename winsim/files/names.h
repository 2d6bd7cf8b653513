// The names of one host directory, for finding a name in it without regard
// to case. The host's names are case-sensitive, so the only way to learn
// whether "QIV.SYS" is there as "qiv.sys" is to read the directory.
#pragma once

#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/hot.h"
#include "files/files_internal.h"

namespace winsim {

// The names by a hash of their case-folded form: a look without regard to
// case is one search, however many names the directory holds, and makes no
// folded copy of the name. Names whose folded forms hash alike (spellings
// of one name, rare on any host, or by chance others) share a key and are
// told apart by comparing them.
struct Names {
  typedef std::unordered_multimap<size_t, std::string> Map;
  Map by_folded_hash;
  // The entries of names removed, kept for names made next: a directory
  // whose files are removed and made again, as an installation does, is
  // followed without allocating.
  std::vector<Map::node_type> spare;
  static constexpr size_t kMostSpare = 8;

  // FNV-1a of the folded characters.
  WINSIM_HOT static size_t FoldedHash(const char *name, size_t length) {
    size_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; i++) hash = (hash ^ FoldCase((unsigned char)name[i])) * 1099511628211ull;
    return hash;
  }
  // The entry of NAME spelt exactly so.
  WINSIM_HOT Map::iterator Find(size_t hash, const char *name, size_t length) {
    auto range = by_folded_hash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second.size() == length && memcmp(it->second.data(), name, length) == 0) return it;
    return by_folded_hash.end();
  }
  WINSIM_HOT void Insert(const char *name) {
    size_t length = strlen(name), hash = FoldedHash(name, length);
    if (Find(hash, name, length) != by_folded_hash.end()) return;
    if (spare.empty()) {
      by_folded_hash.emplace(hash, std::string(name, length));
      return;
    }
    Map::node_type entry = std::move(spare.back());
    spare.pop_back();
    entry.key() = hash;
    entry.mapped().assign(name, length);
    by_folded_hash.insert(std::move(entry));
  }
  WINSIM_HOT void Erase(const char *name) {
    size_t length = strlen(name);
    auto it = Find(FoldedHash(name, length), name, length);
    if (it == by_folded_hash.end()) return;
    if (spare.size() < kMostSpare)
      spare.push_back(by_folded_hash.extract(it));
    else
      by_folded_hash.erase(it);
  }
  WINSIM_HOT bool Holds(const std::string &name) const {
    auto range = by_folded_hash.equal_range(FoldedHash(name.data(), name.size()));
    for (auto it = range.first; it != range.second; ++it)
      if (EqualNoCase(it->second, name)) return true;
    return false;
  }
  // The first in byte order of the names equal to NAME without regard to
  // case, so that the choice does not depend on the order of the
  // directory's entries.
  bool Pick(const std::string &name, std::string *actual) const {
    auto range = by_folded_hash.equal_range(FoldedHash(name.data(), name.size()));
    const std::string *first = nullptr;
    for (auto it = range.first; it != range.second; ++it)
      if (EqualNoCase(it->second, name) && (!first || it->second < *first)) first = &it->second;
    if (!first) return false;
    *actual = *first;
    return true;
  }
};

// Reads the names of the directory open as DIR_FD into NAMES. Takes DIR_FD.
bool ReadNames(int dir_fd, Names *names);
// Reads the host directory DIR once, keeping nothing, and picks NAME in
// it; *IS_DIRECTORY tells whether DIR could be read as a directory.
bool PickInListing(const std::string &dir, const std::string &name, std::string *actual,
                   bool *is_directory);

}  // namespace winsim
