#include "services/service_store.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/machine.h"
#include "files/paths.h"
#include "registry/registry_internal.h"
#include "winsim/registry.h"
#include "winsim/services.h"

namespace winsim {
namespace scm {

const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

namespace {

std::string Lower(std::string text) {
  for (char &c : text) c = (char)tolower((unsigned char)c);
  return text;
}

bool StartsWithNoCase(const std::string &text, const char *prefix) {
  size_t n = strlen(prefix);
  return text.size() >= n && SameName(text.substr(0, n), prefix);
}

std::string KeyPath(const std::string &name) { return std::string(kServicesKey) + "\\" + name; }

// The state file's keys are "service.NAME.FIELD", NAME in lower case (service
// names compare without regard to case) with every character that could
// upset the "key=value" lines written as %XX.
std::string EscapedName(const std::string &name) {
  std::string out;
  for (unsigned char c : Lower(name)) {
    if (isalnum(c) || c == '-' || c == '_') {
      out += (char)c;
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string UnescapedName(const std::string &escaped) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); i++) {
    if (escaped[i] == '%' && i + 2 < escaped.size()) {
      out += (char)strtol(escaped.substr(i + 1, 2).c_str(), nullptr, 16);
      i += 2;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

std::string StateKey(const std::string &name, const char *field) {
  return "service." + EscapedName(name) + "." + field;
}

bool QueryValue(HKEY key, const char *value_name, DWORD *type, std::string *data) {
  std::string buffer(512, '\0');
  for (;;) {
    DWORD size = (DWORD)buffer.size();
    LONG rc = RegQueryValueExA(key, value_name, nullptr, type, (LPBYTE)&buffer[0], &size);
    if (rc == ERROR_MORE_DATA) {
      buffer.resize((size_t)size + 1);
      continue;
    }
    if (rc != ERROR_SUCCESS) return false;
    buffer.resize(size);
    *data = buffer;
    return true;
  }
}

bool QueryString(HKEY key, const char *value_name, std::string *text, DWORD *type_out = nullptr) {
  DWORD type = 0;
  std::string data;
  if (!QueryValue(key, value_name, &type, &data)) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  size_t end = data.find('\0');
  *text = end == std::string::npos ? data : data.substr(0, end);
  if (type_out) *type_out = type;
  return true;
}

bool QueryDword(HKEY key, const char *value_name, DWORD *value) {
  DWORD type = 0;
  std::string data;
  if (!QueryValue(key, value_name, &type, &data) || type != REG_DWORD || data.size() != 4) return false;
  const unsigned char *b = (const unsigned char *)data.data();
  *value = (DWORD)b[0] | ((DWORD)b[1] << 8) | ((DWORD)b[2] << 16) | ((DWORD)b[3] << 24);
  return true;
}

LONG SetDword(HKEY key, const char *value_name, DWORD value) {
  BYTE data[4] = {(BYTE)value, (BYTE)(value >> 8), (BYTE)(value >> 16), (BYTE)(value >> 24)};
  return RegSetValueExA(key, value_name, 0, REG_DWORD, data, 4);
}

// A process that has ended (or is a zombie waiting to be reaped) holds no
// handles any more.
bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  if (kill((pid_t)pid, 0) != 0 && errno == ESRCH) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::string stat;
  if (!ReadWholeFile(path, &stat)) return true;
  size_t close = stat.rfind(')');
  return !(close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

std::string WindowsDirectory() { return ConfigString("system", "windows_directory", "C:\\WINNT"); }

// REG_EXPAND_SZ paths are expanded with the system's variables, which are
// all the service control manager has.
std::string ExpandSystemVariables(const std::string &text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('%', pos);
    size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
    if (close == std::string::npos) {
      out += text.substr(pos);
      break;
    }
    std::string variable = text.substr(open + 1, close - open - 1);
    out += text.substr(pos, open - pos);
    if (SameName(variable, "SystemRoot") || SameName(variable, "windir")) {
      out += WindowsDirectory();
      pos = close + 1;
    } else {
      out += text.substr(open, close - open);
      pos = close;  // the closing mark may open the next variable
    }
  }
  return out;
}

// What opening an image file gives: 0, or the error the load reports.
DWORD CheckFileThere(const std::string &windows_path, std::string *host_path) {
  DWORD error = 0;
  if (!WindowsToHost(windows_path.c_str(), host_path, &error)) return error;
  struct stat st;
  if (stat(host_path->c_str(), &st) != 0) {
    size_t slash = host_path->rfind('/');
    struct stat parent;
    if (slash != std::string::npos && slash > 0 &&
        (stat(host_path->substr(0, slash).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)))
      return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
  }
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  return 0;
}

}  // namespace

bool SameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool ReadConfig(const std::string &name, ServiceConfig *config) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  ServiceConfig c;
  c.name = name;
  bool is_service = QueryDword(key, "Type", &c.type);
  if (is_service) {
    if (!QueryDword(key, "Start", &c.start)) c.start = SERVICE_DEMAND_START;
    if (!QueryDword(key, "ErrorControl", &c.error_control)) c.error_control = SERVICE_ERROR_NORMAL;
    if (!QueryString(key, "DisplayName", &c.display_name)) c.display_name = name;
    if (!QueryString(key, "ImagePath", &c.image_path, &c.image_path_type)) c.image_path_type = 0;
    c.has_group = QueryString(key, "Group", &c.group);
  }
  RegCloseKey(key);
  if (is_service) *config = c;
  return is_service;
}

// The whole key in one change of the registry, so a service is never left
// half written (a full disk fails the call with nothing written).
DWORD WriteConfig(const ServiceConfig &config) {
  auto dword = [](const char *name, DWORD value) {
    char data[4] = {(char)value, (char)(value >> 8), (char)(value >> 16), (char)(value >> 24)};
    return hive::Value{name, REG_DWORD, std::string(data, 4)};
  };
  auto text = [](const char *name, DWORD type, const std::string &value) {
    return hive::Value{name, type, value + '\0'};
  };
  std::vector<hive::Value> values = {
      dword("Type", config.type),
      dword("Start", config.start),
      dword("ErrorControl", config.error_control),
      text("ImagePath", config.image_path_type, config.image_path),
  };
  if (config.has_group) values.push_back(text("Group", REG_SZ, config.group));
  values.push_back(text("DisplayName", REG_SZ, config.display_name));
  if (config.type & SERVICE_WIN32) values.push_back(text("ObjectName", REG_SZ, "LocalSystem"));
  return (DWORD)WriteRegistryKey(KeyPath(config.name), values);
}

DWORD WriteMultiString(const std::string &name, const char *value_name,
                       const std::vector<std::string> &items) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return (DWORD)rc;
  std::string data;
  for (const std::string &item : items) data += item + '\0';
  data += '\0';
  rc = RegSetValueExA(key, value_name, 0, REG_MULTI_SZ, (const BYTE *)data.data(), (DWORD)data.size());
  RegCloseKey(key);
  return (DWORD)rc;
}

DWORD WriteDword(const std::string &name, const char *value_name, DWORD value) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return (DWORD)rc;
  rc = SetDword(key, value_name, value);
  RegCloseKey(key);
  return (DWORD)rc;
}

std::vector<std::string> ServiceKeyNames() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  char name[512];
  for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; i++) names.push_back(name);
  RegCloseKey(key);
  return names;
}

void RemoveServiceKey(const std::string &name) { DeleteRegistryTree(KeyPath(name)); }

int RunState::TotalHandles() const {
  int total = 0;
  for (auto &holder : handles) total += holder.second;
  return total;
}

RunState ReadRunState(const StateMap &state, const std::string &name) {
  RunState run;
  auto get = [&](const char *field) {
    auto it = state.find(StateKey(name, field));
    return it == state.end() ? std::string() : it->second;
  };
  run.running = get("state") == "running";
  run.marked = get("delete") == "yes";
  std::string holders = get("handles");
  size_t pos = 0;
  while (pos < holders.size()) {
    size_t comma = holders.find(',', pos);
    if (comma == std::string::npos) comma = holders.size();
    std::string item = holders.substr(pos, comma - pos);
    size_t colon = item.find(':');
    if (colon != std::string::npos) {
      long pid = strtol(item.c_str(), nullptr, 10);
      int count = atoi(item.c_str() + colon + 1);
      if (pid > 0 && count > 0) run.handles[pid] += count;
    }
    pos = comma + 1;
  }
  return run;
}

void WriteRunState(StateMap &state, const std::string &name, const RunState &run) {
  auto put = [&](const char *field, const std::string &value) {
    if (value.empty())
      state.erase(StateKey(name, field));
    else
      state[StateKey(name, field)] = value;
  };
  put("state", run.running ? "running" : "");
  put("delete", run.marked ? "yes" : "");
  std::string holders;
  for (auto &holder : run.handles) {
    if (holder.second <= 0) continue;
    if (!holders.empty()) holders += ",";
    holders += std::to_string(holder.first) + ":" + std::to_string(holder.second);
  }
  put("handles", holders);
}

void ForgetAllRunState(StateMap &state) {
  for (auto it = state.begin(); it != state.end();) {
    if (it->first.compare(0, 8, "service.") == 0)
      it = state.erase(it);
    else
      ++it;
  }
}

void SweepLocked() {
  // Look first, write only when something changed: most calls find nothing.
  StateMap current = StateAll();
  std::set<std::string> names;
  for (auto &kv : current) {
    if (kv.first.compare(0, 8, "service.") != 0) continue;
    size_t dot = kv.first.rfind('.');
    if (dot <= 8) continue;
    names.insert(UnescapedName(kv.first.substr(8, dot - 8)));
  }
  bool change = false;
  for (const std::string &name : names) {
    RunState run = ReadRunState(current, name);
    for (auto &holder : run.handles)
      if (!ProcessAlive(holder.first)) change = true;
    if (run.marked && !run.running && run.TotalHandles() == 0) change = true;
  }
  if (!change) return;
  std::vector<std::string> removed;
  StateUpdate([&](StateMap &state) {
    for (const std::string &name : names) {
      RunState run = ReadRunState(state, name);
      for (auto it = run.handles.begin(); it != run.handles.end();) {
        if (ProcessAlive(it->first))
          ++it;
        else
          it = run.handles.erase(it);
      }
      if (run.marked && !run.running && run.TotalHandles() == 0) {
        WriteRunState(state, name, RunState());
        removed.push_back(name);
      } else {
        WriteRunState(state, name, run);
      }
    }
  });
  for (const std::string &name : removed) RemoveServiceKey(name);
}

// The I/O manager takes ImagePath as an NT path ("\??\C:\...",
// "\SystemRoot\..."), a path relative to the system root
// ("System32\drivers\x.sys"), or, as NT 4.0 also accepts, a full Win32 path.
// An image that is not a valid i386 PE image makes the kernel report
// STATUS_INVALID_IMAGE_FORMAT (or one of its "not MZ" / "protect"
// relatives), which the service control manager passes on as
// ERROR_BAD_EXE_FORMAT (193), the error that services with a bad image are
// known for. (Wine reports 1114,
// ERROR_DLL_INIT_FAILED, for the same file: its driver host fails to load
// it as a module; NT never gets that far.) A missing file is
// STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND; a missing folder
// STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND.
DWORD LoadDriverImage(const ServiceConfig &config) {
  std::string path = config.image_path;
  if (config.image_path_type == REG_EXPAND_SZ) path = ExpandSystemVariables(path);
  // Without ImagePath the I/O manager looks for the driver under its
  // service name in the system's driver folder.
  if (path.empty()) path = "System32\\drivers\\" + config.name + ".sys";
  if (StartsWithNoCase(path, "\\??\\")) {
    path = path.substr(4);
  } else if (StartsWithNoCase(path, "\\DosDevices\\")) {
    path = path.substr(12);
  } else if (StartsWithNoCase(path, "\\SystemRoot\\")) {
    path = WindowsDirectory() + path.substr(11);
  } else if (path[0] == '\\') {
    return ERROR_PATH_NOT_FOUND;  // a device path the machine does not have
  } else if (!(path.size() >= 2 && isalpha((unsigned char)path[0]) && path[1] == ':')) {
    path = WindowsDirectory() + "\\" + path;
  }
  std::string host;
  DWORD error = CheckFileThere(path, &host);
  if (error) return error;
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  unsigned char dos[64];
  unsigned char pe[26];
  bool valid = false;
  if (pread(fd, dos, sizeof dos, 0) == (ssize_t)sizeof dos && dos[0] == 'M' && dos[1] == 'Z') {
    uint32_t offset = (uint32_t)dos[0x3C] | ((uint32_t)dos[0x3D] << 8) | ((uint32_t)dos[0x3E] << 16) |
                      ((uint32_t)dos[0x3F] << 24);
    if (offset >= 4 && offset < 0x10000000u &&
        pread(fd, pe, sizeof pe, (off_t)offset) == (ssize_t)sizeof pe) {
      unsigned machine = pe[4] | (pe[5] << 8);
      unsigned optional_size = pe[20] | (pe[21] << 8);
      unsigned characteristics = pe[22] | (pe[23] << 8);
      unsigned magic = pe[24] | (pe[25] << 8);
      valid = pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0 && machine == 0x14C &&
              (characteristics & 0x0002) != 0 && optional_size >= 2 && magic == 0x10B;
    }
  }
  close(fd);
  return valid ? 0 : ERROR_BAD_EXE_FORMAT;
}

// A Win32 service's ImagePath is a command: its program is the quoted first
// token, or the whole text when that names a file, or what comes before the
// first blank.
DWORD CheckServiceProgram(const ServiceConfig &config) {
  std::string command = config.image_path;
  if (config.image_path_type == REG_EXPAND_SZ) command = ExpandSystemVariables(command);
  std::string program;
  if (!command.empty() && command[0] == '"') {
    size_t close = command.find('"', 1);
    program = command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    std::string host;
    program = command;
    if (CheckFileThere(program, &host) != 0) program = command.substr(0, command.find(' '));
  }
  std::string host;
  return CheckFileThere(program, &host);
}

bool DriverRefusesStop(const std::string &name) {
  std::string list = ConfigString("faults", "driver_refuses_stop", "");
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(pos, comma - pos);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    if (b != std::string::npos && SameName(item.substr(b, e - b + 1), name)) return true;
    pos = comma + 1;
  }
  return false;
}

}  // namespace scm
}  // namespace winsim
