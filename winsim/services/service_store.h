// Where the service control manager keeps its services: their settings in
// the registry, under SYSTEM\CurrentControlSet\Services\NAME as NT keeps
// them, and what is not in the registry (running, marked for deletion, the
// handles each process holds) in the machine's state file, so that every
// process of the machine sees the same services.
//
// Callers hold MachineLock("services") around a whole operation, and a
// SystemRegistryRights while they touch the registry.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "winsim/types.h"

namespace winsim {
namespace scm {

extern const char kServicesKey[];  // "SYSTEM\CurrentControlSet\Services"

struct ServiceConfig {
  std::string name;
  std::string display_name;
  DWORD type = 0;
  DWORD start = 0;
  DWORD error_control = 0;
  std::string image_path;
  DWORD image_path_type = 0;
  bool has_group = false;
  std::string group;
};

// The service's settings; false when the key is absent or holds no service
// (no Type value).
bool ReadConfig(const std::string &name, ServiceConfig *config);
// Writes the settings into the service's key, creating it when needed and
// keeping whatever else it holds. Returns a Windows error code.
DWORD WriteConfig(const ServiceConfig &config);
DWORD WriteMultiString(const std::string &name, const char *value_name,
                       const std::vector<std::string> &items);
DWORD WriteDword(const std::string &name, const char *value_name, DWORD value);
// Names of the keys under Services.
std::vector<std::string> ServiceKeyNames();
// Removes the service's key with all its subkeys.
void RemoveServiceKey(const std::string &name);

// The run state in the state file.
using StateMap = std::map<std::string, std::string>;
struct RunState {
  bool running = false;
  bool marked = false;
  std::map<long, int> handles;  // process id -> open handles
  int TotalHandles() const;
};
RunState ReadRunState(const StateMap &state, const std::string &name);
void WriteRunState(StateMap &state, const std::string &name, const RunState &run);
// Drops every service.* entry (a reboot).
void ForgetAllRunState(StateMap &state);

// Drops handle counts of processes that have ended without closing them, as
// the system closes a process's handles when it ends; then removes every
// service marked for deletion that is stopped and has no handle left.
void SweepLocked();

// Loads a kernel driver's image: resolves ImagePath as the I/O manager
// does and checks that an executable image is there. Returns a Windows
// error code (0 when the driver loads).
DWORD LoadDriverImage(const ServiceConfig &config);
// Checks the program of a Win32 service (the first token of its command).
DWORD CheckServiceProgram(const ServiceConfig &config);

// True when machine.ini [faults] driver_refuses_stop names this service.
bool DriverRefusesStop(const std::string &name);

bool SameName(const std::string &a, const std::string &b);

}  // namespace scm
}  // namespace winsim
