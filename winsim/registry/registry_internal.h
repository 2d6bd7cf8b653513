// What other areas of winsim need of the registry beyond the Win32 calls.
#pragma once
#include <string>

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

}  // namespace winsim
