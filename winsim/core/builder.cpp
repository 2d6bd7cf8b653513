#include "core/builder.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "core/machine.h"

namespace winsim {

namespace {

bool MakeDirs(const std::string &path, std::string *error) {
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    pos = slash + 1;
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot create " + partial + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

bool CopyHostFile(const std::string &from, const std::string &to, std::string *error) {
  std::string content;
  if (!ReadWholeFile(from, &content)) {
    *error = "cannot read " + from;
    return false;
  }
  if (!WriteFileAtomic(to, content) || chmod(to.c_str(), 0755) != 0) {
    *error = "cannot write " + to;
    return false;
  }
  return true;
}

std::string MachineIni(const MachineOptions &options) {
  return
      "; The simulated machine's settings.\n"
      "[version]\n"
      "major=" + std::to_string(options.major) + "\n"
      "minor=" + std::to_string(options.minor) + "\n"
      "build=" + std::to_string(options.build) + "\n"
      "\n[screen]\n"
      "width=" + std::to_string(options.screen_width) + "\n"
      "height=" + std::to_string(options.screen_height) + "\n"
      "\n[user]\n"
      "administrator=" + std::string(options.administrator ? "yes" : "no") + "\n"
      "\n[system]\n"
      "windows_directory=C:\\WINNT\n"
      "\n[faults]\n"
      "; driver_refuses_stop=qiv  (a driver, by service name, that will not stop)\n" +
      std::string(options.virtual_clock ? "\n[clock]\nvirtual=yes\n" : "");
}

}  // namespace

bool CreateMachine(const std::string &dir, const MachineOptions &options, std::string *error) {
  struct stat st;
  if (stat((dir + "/machine.ini").c_str(), &st) == 0) {
    *error = dir + " holds a machine already";
    return false;
  }
  std::string ini = MachineIni(options);
  // The settings go through the check a machine's loader makes, so a
  // machine is never made with a setting it would then refuse.
  std::map<std::string, std::string> values;
  std::string fault;
  if (!ParseMachineSettings(ini, &values, &fault)) {
    size_t colon = fault.find(": ");
    *error = colon == std::string::npos ? fault : fault.substr(colon + 2);
    return false;
  }
  const char *folders[] = {
      "drives/C/WINNT/system32/drivers",
      "drives/C/WINNT/inf",
      "drives/C/WINNT/Profiles/All Users/Start Menu/Programs",
      "drives/C/Program Files",
      "drives/C/TEMP",
  };
  for (const char *folder : folders) {
    if (!MakeDirs(dir + "/" + folder, error)) return false;
  }
  std::string reg =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows]\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall]\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM]\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet]\n\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services]\n\n";
  if (!WriteFileAtomic(dir + "/machine.ini", ini) || !WriteFileAtomic(dir + "/registry.reg", reg) ||
      !WriteFileAtomic(dir + "/state", "") || !WriteFileAtomic(dir + "/transcript.log", "")) {
    *error = "cannot write the machine's files in " + dir;
    return false;
  }
  if (!options.rundll32.empty() &&
      !CopyHostFile(options.rundll32, dir + "/drives/C/WINNT/system32/rundll32.exe", error))
    return false;
  return true;
}

std::string DefaultRundll32Beside(const std::string &program) {
  size_t slash = program.rfind('/');
  std::string dir = slash == std::string::npos ? "." : program.substr(0, slash);
  std::string path = dir + "/winsim-rundll32";
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}  // namespace winsim
