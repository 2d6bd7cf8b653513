// What other areas of winsim need of the registry beyond the Win32 calls.
#pragma once
#include <string>
#include <vector>

#include "registry/hive.h"
#include "winsim/types.h"

namespace winsim {

// While one of these lives on a thread, that thread's registry calls have
// the rights of the system (the service control manager writes service keys
// whatever the user's rights are).
class SystemRegistryRights {
 public:
  SystemRegistryRights();
  ~SystemRegistryRights();
};

// Deletes a key of HKEY_LOCAL_MACHINE with all its subkeys and values (what
// the system does when it removes a service). Returns false if it was absent.
bool DeleteRegistryTree(const std::string &hklm_path);

// Creates a key of HKEY_LOCAL_MACHINE (and the keys above it) and sets
// VALUES in it, as one change of registry.reg: all of it is written or,
// on failure, none of it (a full disk gives ERROR_DISK_FULL).
LONG WriteRegistryKey(const std::string &hklm_path, const std::vector<hive::Value> &values);

// The registry as REGEDIT4 text, for the winsim tool to show: the whole of
// it for an empty KEY_PATH, else the key named by its full path
// (HKEY_LOCAL_MACHINE\SYSTEM\... or with the short root, HKLM\SYSTEM\...) and
// everything below it. Returns false with a message in *error when the key
// does not exist or the registry file cannot be read.
bool RegistryExportText(const std::string &key_path, std::string *text, std::string *error);

}  // namespace winsim
