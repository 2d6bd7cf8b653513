// What the winsim tool needs of the service control manager beyond the
// Win32 calls: a description of every service for `winsim show services`
// and the restart of the machine for `winsim reboot`.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "winsim/types.h"

namespace winsim {

struct ServiceDescription {
  std::string name;  // the registry key's name
  std::string display_name;
  DWORD type = 0;
  DWORD start = 0;
  DWORD error_control = 0;
  bool has_group = false;
  std::string group;
  std::string image_path;
  DWORD image_path_type = 0;  // REG_SZ or REG_EXPAND_SZ
  bool running = false;
  bool marked_for_deletion = false;
  int open_handles = 0;  // over every live process of the machine
};

// Every service of the machine, in the order of the registry's keys. A key
// under Services that holds no service settings (only a Parameters subkey,
// for example) is not a service and is not listed.
std::vector<ServiceDescription> ListServices();

// The services as text, one block of lines per service.
std::string DescribeServices();

struct RebootReport {
  std::vector<std::string> removed;  // services whose pending deletion completed
  std::vector<std::string> started;  // drivers started automatically
  std::vector<std::pair<std::string, DWORD>> failed;  // drivers whose start failed, with the error
};

// Restarts the machine's service control manager as a reboot does: pending
// deletions complete (key and subkeys go), every run state and open handle
// is forgotten, then the kernel drivers set to start with the system (boot,
// system and automatic start) are loaded; those whose image loads run.
RebootReport RebootMachine();

}  // namespace winsim
