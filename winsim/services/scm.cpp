// The service control manager: the Win32 calls on services, and the
// restart and description of the machine's services for the winsim tool.
//
// Handles are this process's own; how many handles each process holds on a
// service is kept in the state file, so that a service marked for deletion
// goes once the last handle of any process is closed.
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/left_open.h"
#include "core/machine.h"
#include "registry/registry_internal.h"
#include "services/service_store.h"
#include "services/services_internal.h"
#include "winsim/kernel.h"
#include "winsim/registry.h"
#include "winsim/services.h"

using namespace winsim;
using namespace winsim::scm;

namespace {

const DWORD kUserManagerRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
const DWORD kUserServiceRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                 SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                 SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;
const size_t kMaxNameLength = 256;

struct ScHandle {
  bool manager = false;
  std::string service;  // the name as the registry spells it
  DWORD access = 0;
  std::string machine;  // handles belong to the machine they were opened on
};

std::mutex g_table_mutex;
std::map<uintptr_t, ScHandle> g_table;
uintptr_t g_next_handle = 0xC0DE0004;
bool g_exit_action_registered = false;

bool Administrator() { return ConfigBool("user", "administrator", true); }

DWORD MapManagerAccess(DWORD access) {
  if (access & GENERIC_READ)
    access |= READ_CONTROL | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  if (access & GENERIC_WRITE)
    access |= READ_CONTROL | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  if (access & GENERIC_EXECUTE) access |= READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  if (access & GENERIC_ALL) access |= SC_MANAGER_ALL_ACCESS;
  return (access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) |
         SC_MANAGER_CONNECT;
}

DWORD MapServiceAccess(DWORD access) {
  if (access & GENERIC_READ)
    access |= READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
              SERVICE_ENUMERATE_DEPENDENTS;
  if (access & GENERIC_WRITE) access |= READ_CONTROL | SERVICE_CHANGE_CONFIG;
  if (access & GENERIC_EXECUTE)
    access |= READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
              SERVICE_USER_DEFINED_CONTROL;
  if (access & GENERIC_ALL) access |= SERVICE_ALL_ACCESS;
  return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

bool ValidServiceName(const char *name) {
  if (!name || !*name || strlen(name) > kMaxNameLength) return false;
  return strchr(name, '\\') == nullptr && strchr(name, '/') == nullptr;
}

bool IsDriver(DWORD type) { return (type & SERVICE_DRIVER) != 0; }

void CloseAllOfThisProcess();

SC_HANDLE AddScHandle(const ScHandle &data) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  if (!g_exit_action_registered) {
    g_exit_action_registered = true;
    AtProcessExit(CloseAllOfThisProcess);
  }
  uintptr_t value = g_next_handle;
  g_next_handle += 4;
  g_table[value] = data;
  return (SC_HANDLE)value;
}

bool FindScHandle(SC_HANDLE handle, bool manager, ScHandle *out) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = g_table.find((uintptr_t)handle);
  if (it == g_table.end() || it->second.manager != manager || it->second.machine != MachineDir())
    return false;
  *out = it->second;
  return true;
}

// Counts a handle this process opens or closes on a service.
void CountHandle(StateMap &state, const std::string &name, int change) {
  RunState run = ReadRunState(state, name);
  run.handles[(long)getpid()] += change;
  if (run.handles[(long)getpid()] <= 0) run.handles.erase((long)getpid());
  WriteRunState(state, name, run);
}

void FillStatus(const ServiceConfig &config, const RunState &run, LPSERVICE_STATUS status) {
  memset(status, 0, sizeof *status);
  status->dwServiceType = config.type;
  status->dwCurrentState = run.running ? SERVICE_RUNNING : SERVICE_STOPPED;
  status->dwControlsAccepted = run.running ? SERVICE_ACCEPT_STOP : 0;
  status->dwWin32ExitCode = NO_ERROR;
}

// One operation on one service, under the service manager's lock and with
// the system's registry rights.
class Operation {
 public:
  Operation() : lock_("services") { SweepLocked(); }

 private:
  MachineLock lock_;
  SystemRegistryRights rights_;
};

BOOL CloseService(uintptr_t value) {
  ScHandle data;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_table.find(value);
    if (it == g_table.end() || it->second.machine != MachineDir()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    data = it->second;
    g_table.erase(it);
  }
  if (data.manager) return TRUE;
  MachineLock lock("services");
  SystemRegistryRights rights;
  StateUpdate([&](StateMap &state) { CountHandle(state, data.service, -1); });
  SweepLocked();  // the last handle of a stopped service marked for deletion
  return TRUE;
}

void CloseAllOfThisProcess() {
  std::vector<uintptr_t> mine;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    for (auto &kv : g_table)
      if (kv.second.machine == MachineDir()) mine.push_back(kv.first);
  }
  for (uintptr_t value : mine) CloseService(value);
}

}  // namespace

void winsim::ListServiceHandles(std::vector<std::string> &lines) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  for (const auto &kv : g_table)
    lines.push_back("sc " + HandleText(kv.first) +
                    (kv.second.manager ? " manager" : " service " + kv.second.service));
}

namespace {

// The service behind a service handle, with the access it needs.
bool ServiceFromHandle(SC_HANDLE handle, DWORD needed, ScHandle *data) {
  if (!FindScHandle(handle, false, data)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if ((data->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

}  // namespace

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
  // Only the local machine is there; any other computer cannot be reached.
  if (machine && *machine) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (database && strcasecmp(database, SERVICES_ACTIVE_DATABASEA) != 0) {
    // The database of a failed start exists only after a start that failed.
    SetLastError(strcasecmp(database, SERVICES_FAILED_DATABASEA) == 0 ? ERROR_DATABASE_DOES_NOT_EXIST
                                                                     : ERROR_INVALID_NAME);
    return nullptr;
  }
  DWORD wanted = MapManagerAccess(access);
  DWORD granted = Administrator() ? (DWORD)SC_MANAGER_ALL_ACCESS : kUserManagerRights;
  if ((wanted & ~granted) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  ScHandle data;
  data.manager = true;
  data.access = wanted;
  data.machine = MachineDir();
  return AddScHandle(data);
}

SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name, DWORD access,
                                DWORD service_type, DWORD start_type, DWORD error_control,
                                LPCSTR binary_path, LPCSTR load_order_group, LPDWORD tag_id,
                                LPCSTR dependencies, LPCSTR account, LPCSTR password) {
  ScHandle owner;
  if (!FindScHandle(manager, true, &owner)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(owner.access & SC_MANAGER_CREATE_SERVICE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!ValidServiceName(name) || (display_name && strlen(display_name) > kMaxNameLength)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The types NT knows, the interactive flag only on a Win32 service; boot
  // and system start only for drivers; a tag only for drivers started by the
  // loader or the I/O system; a program or image is required.
  DWORD base_type = service_type & ~(DWORD)SERVICE_INTERACTIVE_PROCESS;
  bool type_ok = base_type == SERVICE_KERNEL_DRIVER || base_type == SERVICE_FILE_SYSTEM_DRIVER ||
                 base_type == SERVICE_WIN32_OWN_PROCESS || base_type == SERVICE_WIN32_SHARE_PROCESS;
  if ((service_type & SERVICE_INTERACTIVE_PROCESS) && !(base_type & SERVICE_WIN32)) type_ok = false;
  bool start_ok = start_type <= SERVICE_DISABLED &&
                  (IsDriver(base_type) || start_type >= SERVICE_AUTO_START);
  bool tag_ok = !tag_id || (IsDriver(base_type) && start_type <= SERVICE_SYSTEM_START);
  if (!type_ok || !start_ok || error_control > SERVICE_ERROR_CRITICAL || !tag_ok || !binary_path ||
      !*binary_path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ServiceConfig config;
  config.name = name;
  config.display_name = display_name && *display_name ? display_name : name;
  config.type = service_type;
  config.start = start_type;
  config.error_control = error_control;
  config.image_path = binary_path;
  config.image_path_type = REG_EXPAND_SZ;  // the service manager writes an expandable path
  config.has_group = load_order_group && *load_order_group;
  if (config.has_group) config.group = load_order_group;

  Operation operation;
  ServiceConfig existing;
  if (ReadConfig(name, &existing)) {
    SetLastError(ReadRunState(StateAll(), name).marked ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                       : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // Names and display names share one space.
  for (const std::string &other_name : ServiceKeyNames()) {
    ServiceConfig other;
    if (!ReadConfig(other_name, &other)) continue;
    if (SameName(other.display_name, config.display_name) || SameName(other.name, config.display_name) ||
        SameName(other.display_name, config.name)) {
      SetLastError(ERROR_DUPLICATE_SERVICE_NAME);
      return nullptr;
    }
  }
  DWORD error = WriteConfig(config);
  if (error == ERROR_SUCCESS && dependencies && *dependencies) {
    std::vector<std::string> on_services, on_groups;
    for (const char *p = dependencies; *p; p += strlen(p) + 1) {
      if (*p == SC_GROUP_IDENTIFIERA)
        on_groups.push_back(p + 1);
      else
        on_services.push_back(p);
    }
    if (!on_services.empty()) error = WriteMultiString(name, "DependOnService", on_services);
    if (error == ERROR_SUCCESS && !on_groups.empty())
      error = WriteMultiString(name, "DependOnGroup", on_groups);
  }
  if (error == ERROR_SUCCESS && tag_id) {
    // Tags order the drivers of one group; each new one comes last.
    DWORD tag = 1;
    for (const std::string &other_name : ServiceKeyNames()) {
      ServiceConfig other;
      if (SameName(other_name, name) || !ReadConfig(other_name, &other)) continue;
      HKEY key = nullptr;
      std::string path = std::string(kServicesKey) + "\\" + other_name;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      DWORD type = 0, value = 0, size = sizeof value;
      if (RegQueryValueExA(key, "Tag", nullptr, &type, (LPBYTE)&value, &size) == ERROR_SUCCESS &&
          type == REG_DWORD && other.has_group == config.has_group &&
          SameName(other.group, config.group) && value >= tag)
        tag = value + 1;
      RegCloseKey(key);
    }
    error = WriteDword(name, "Tag", tag);
    if (error == ERROR_SUCCESS) *tag_id = tag;
  }
  if (error == ERROR_SUCCESS) {
    error = StateUpdate([&](StateMap &state) {
      WriteRunState(state, name, RunState());
      CountHandle(state, name, +1);
    });
  }
  if (error != ERROR_SUCCESS) {
    RemoveServiceKey(name);  // no half-made service is left
    SetLastError(error);
    return nullptr;
  }
  (void)account;
  (void)password;
  ScHandle data;
  data.service = name;
  data.access = SERVICE_ALL_ACCESS & MapServiceAccess(access);
  data.machine = MachineDir();
  return AddScHandle(data);
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
  ScHandle owner;
  if (!FindScHandle(manager, true, &owner)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!ValidServiceName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  Operation operation;
  ServiceConfig config;
  if (!ReadConfig(name, &config)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  DWORD wanted = MapServiceAccess(access);
  DWORD granted = Administrator() ? (DWORD)SERVICE_ALL_ACCESS : kUserServiceRights;
  if ((wanted & ~granted) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  DWORD error = StateUpdate([&](StateMap &state) { CountHandle(state, name, +1); });
  if (error) {
    SetLastError(error);
    return nullptr;
  }
  ScHandle data;
  data.service = name;
  data.access = wanted;
  data.machine = MachineDir();
  return AddScHandle(data);
}

BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD argument_count, LPCSTR *arguments) {
  ScHandle data;
  if (!ServiceFromHandle(service, SERVICE_START, &data)) return FALSE;
  if (argument_count > 0 && !arguments) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Operation operation;
  ServiceConfig config;
  if (!ReadConfig(data.service, &config)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  RunState run = ReadRunState(StateAll(), data.service);
  DWORD error = 0;
  if (run.marked)
    error = ERROR_SERVICE_MARKED_FOR_DELETE;
  else if (run.running)
    error = ERROR_SERVICE_ALREADY_RUNNING;
  else if (config.start == SERVICE_DISABLED)
    error = ERROR_SERVICE_DISABLED;
  else if (IsDriver(config.type))
    error = LoadDriverImage(config);
  else if ((error = CheckServiceProgram(config)) == 0)
    // The machine runs no service programs: a program that is there never
    // reports to the service manager, which gives up as NT does.
    error = ERROR_SERVICE_REQUEST_TIMEOUT;
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  error = StateUpdate([&](StateMap &state) {
    RunState now = ReadRunState(state, data.service);
    now.running = true;
    WriteRunState(state, data.service, now);
  });
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  DWORD needed = 0;
  if (control == SERVICE_CONTROL_STOP)
    needed = SERVICE_STOP;
  else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
    needed = SERVICE_PAUSE_CONTINUE;
  else if (control == SERVICE_CONTROL_INTERROGATE)
    needed = SERVICE_INTERROGATE;
  else if (control >= 128 && control <= 255)
    needed = SERVICE_USER_DEFINED_CONTROL;
  ScHandle data;
  if (!ServiceFromHandle(service, 0, &data)) return FALSE;
  if (needed == 0) {  // shutdown is the system's own; NT 4.0 has no other codes
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ServiceFromHandle(service, needed, &data)) return FALSE;
  if (!status) {
    SetLastError(RPC_X_NULL_REF_POINTER);
    return FALSE;
  }
  Operation operation;
  ServiceConfig config;
  if (!ReadConfig(data.service, &config)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  RunState run = ReadRunState(StateAll(), data.service);
  if (!run.running) {
    FillStatus(config, run, status);
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  if (control == SERVICE_CONTROL_INTERROGATE) {
    FillStatus(config, run, status);
    return TRUE;
  }
  // A driver can only be unloaded; one without an unload routine cannot,
  // and the service manager then reports the stop as a control the driver
  // does not take. It stays loaded.
  if (control != SERVICE_CONTROL_STOP || DriverRefusesStop(config.name)) {
    FillStatus(config, run, status);
    SetLastError(ERROR_INVALID_SERVICE_CONTROL);
    return FALSE;
  }
  RunState now = run;
  DWORD error = StateUpdate([&](StateMap &state) {
    now = ReadRunState(state, data.service);
    now.running = false;
    WriteRunState(state, data.service, now);
  });
  if (error) {
    FillStatus(config, run, status);
    SetLastError(error);
    return FALSE;
  }
  FillStatus(config, now, status);
  return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  ScHandle data;
  if (!ServiceFromHandle(service, SERVICE_QUERY_STATUS, &data)) return FALSE;
  if (!status) {
    SetLastError(RPC_X_NULL_REF_POINTER);
    return FALSE;
  }
  Operation operation;
  ServiceConfig config;
  if (!ReadConfig(data.service, &config)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  FillStatus(config, ReadRunState(StateAll(), data.service), status);
  return TRUE;
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
  ScHandle data;
  if (!ServiceFromHandle(service, DELETE, &data)) return FALSE;
  Operation operation;
  ServiceConfig config;
  if (!ReadConfig(data.service, &config)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  bool already = false;
  DWORD error = StateUpdate([&](StateMap &state) {
    RunState run = ReadRunState(state, data.service);
    already = run.marked;
    run.marked = true;
    WriteRunState(state, data.service, run);
  });
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  if (already) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) { return CloseService((uintptr_t)handle); }

namespace winsim {

std::vector<ServiceDescription> ListServices() {
  std::vector<ServiceDescription> list;
  MachineLock lock("services");
  SystemRegistryRights rights;
  SweepLocked();
  StateMap state = StateAll();
  for (const std::string &name : ServiceKeyNames()) {
    ServiceConfig config;
    if (!ReadConfig(name, &config)) continue;
    RunState run = ReadRunState(state, name);
    ServiceDescription d;
    d.name = config.name;
    d.display_name = config.display_name;
    d.type = config.type;
    d.start = config.start;
    d.error_control = config.error_control;
    d.has_group = config.has_group;
    d.group = config.group;
    d.image_path = config.image_path;
    d.image_path_type = config.image_path_type;
    d.running = run.running;
    d.marked_for_deletion = run.marked;
    d.open_handles = run.TotalHandles();
    list.push_back(d);
  }
  return list;
}

namespace {

std::string Named(DWORD value, const char *name) {
  return std::string(name) + " (" + std::to_string(value) + ")";
}

std::string TypeText(DWORD type) {
  DWORD base = type & ~(DWORD)SERVICE_INTERACTIVE_PROCESS;
  const char *name = base == SERVICE_KERNEL_DRIVER        ? "kernel driver"
                     : base == SERVICE_FILE_SYSTEM_DRIVER ? "file system driver"
                     : base == SERVICE_WIN32_OWN_PROCESS  ? "own process"
                     : base == SERVICE_WIN32_SHARE_PROCESS ? "shared process"
                                                           : "unknown";
  std::string text = Named(type, name);
  if (type & SERVICE_INTERACTIVE_PROCESS) text += ", interactive";
  return text;
}

std::string StartText(DWORD start) {
  static const char *const kNames[] = {"boot", "system", "automatic", "on demand", "disabled"};
  return Named(start, start <= 4 ? kNames[start] : "unknown");
}

std::string ErrorControlText(DWORD error_control) {
  static const char *const kNames[] = {"ignore", "normal", "severe", "critical"};
  return Named(error_control, error_control <= 3 ? kNames[error_control] : "unknown");
}

}  // namespace

std::string DescribeServices() {
  std::string text;
  for (const ServiceDescription &d : ListServices()) {
    text += d.name + "\n";
    text += "  display name:  " + d.display_name + "\n";
    text += "  type:          " + TypeText(d.type) + "\n";
    text += "  start:         " + StartText(d.start) + "\n";
    text += "  error control: " + ErrorControlText(d.error_control) + "\n";
    text += "  group:         " + (d.has_group ? d.group : std::string("(none)")) + "\n";
    text += "  image path:    " + d.image_path +
            (d.image_path_type == REG_EXPAND_SZ ? " (REG_EXPAND_SZ)"
             : d.image_path_type == REG_SZ      ? " (REG_SZ)"
                                                : " (none)") +
            "\n";
    text += std::string("  state:         ") + (d.running ? "running" : "stopped") + "\n";
    text += std::string("  marked for deletion: ") + (d.marked_for_deletion ? "yes" : "no") + "\n";
    text += "  open handles:  " + std::to_string(d.open_handles) + "\n";
  }
  return text;
}

RebootReport RebootMachine() {
  RebootReport report;
  MachineLock lock("services");
  SystemRegistryRights rights;
  StateMap before = StateAll();
  for (const std::string &name : ServiceKeyNames()) {
    ServiceConfig config;
    if (ReadConfig(name, &config) && ReadRunState(before, name).marked) {
      RemoveServiceKey(name);
      report.removed.push_back(name);
    }
  }
  std::vector<std::string> running;
  for (const std::string &name : ServiceKeyNames()) {
    ServiceConfig config;
    if (!ReadConfig(name, &config) || !IsDriver(config.type) || config.start > SERVICE_AUTO_START)
      continue;
    DWORD error = LoadDriverImage(config);
    if (error) {
      report.failed.push_back({name, error});
    } else {
      report.started.push_back(name);
      running.push_back(name);
    }
  }
  StateUpdate([&](StateMap &state) {
    ForgetAllRunState(state);
    for (const std::string &name : running) {
      RunState run;
      run.running = true;
      WriteRunState(state, name, run);
    }
  });
  return report;
}

}  // namespace winsim
