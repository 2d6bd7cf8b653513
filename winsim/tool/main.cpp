// winsim: make a simulated machine, look into it, run programs in it,
// reboot it and take screenshots of it.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/builder.h"
#include "core/machine.h"
#include "files/paths.h"
#include "shell/shell_link.h"
#include "tool/verbs.h"
#include "winsim.h"

namespace {

std::string SelfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  buffer[n] = 0;
  return buffer;
}

int Usage() {
  fprintf(stderr,
          "usage:\n"
          "  winsim new DIR [--version MAJOR.MINOR] [--screen WxH] [--no-admin]\n"
          "  winsim show DIR [registry|services|files|links|transcript|all]\n"
          "  winsim run DIR \"COMMAND LINE\" [--cwd WINDOWS_DIR]\n"
          "  winsim uninstall DIR [ENTRY]   run the UninstallString of an uninstall entry\n"
          "  winsim reboot DIR\n"
          "  winsim screenshot DIR [OUT.png]\n"
          "Answers for the boxes of 'run' and 'uninstall' come from WINSIM_ANSWERS\n"
          "(comma-separated), else from the terminal.\n");
  return 2;
}

// Points this process, and the programs it starts, at machine DIR.
bool UseMachine(const char *dir) {
  struct stat st;
  std::string ini = std::string(dir) + "/machine.ini";
  if (stat(ini.c_str(), &st) != 0) {
    fprintf(stderr, "winsim: %s holds no machine (make one with 'winsim new %s')\n", dir, dir);
    return false;
  }
  char full[4096];
  if (!realpath(dir, full)) return false;
  setenv("WINSIM_MACHINE", full, 1);
  winsim::SetMachineDir(full);
  return true;
}

int CommandNew(int argc, char **argv) {
  if (argc < 1) return Usage();
  winsim::MachineOptions options;
  options.rundll32 = winsim::DefaultRundll32Beside(SelfPath());
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--version") && i + 1 < argc) {
      if (sscanf(argv[++i], "%d.%d", &options.major, &options.minor) < 1) return Usage();
    } else if (!strcmp(argv[i], "--screen") && i + 1 < argc) {
      if (sscanf(argv[++i], "%dx%d", &options.screen_width, &options.screen_height) != 2)
        return Usage();
    } else if (!strcmp(argv[i], "--no-admin")) {
      options.administrator = false;
    } else {
      return Usage();
    }
  }
  std::string error;
  if (!winsim::CreateMachine(argv[0], options, &error)) {
    fprintf(stderr, "winsim new: %s\n", error.c_str());
    return 1;
  }
  printf("made a Windows NT %d.%d machine in %s (screen %dx%d, %s)\n", options.major,
         options.minor, argv[0], options.screen_width, options.screen_height,
         options.administrator ? "administrator" : "no administrator rights");
  if (options.rundll32.empty())
    printf("note: no rundll32.exe stand-in was found beside winsim; none installed\n");
  return 0;
}

std::string AttributeLetters(DWORD attributes) {
  std::string letters;
  letters += (attributes & FILE_ATTRIBUTE_READONLY) ? 'R' : '-';
  letters += (attributes & FILE_ATTRIBUTE_HIDDEN) ? 'H' : '-';
  letters += (attributes & FILE_ATTRIBUTE_SYSTEM) ? 'S' : '-';
  letters += (attributes & FILE_ATTRIBUTE_ARCHIVE) ? 'A' : '-';
  return letters;
}

// Calls VISIT for every file and folder under a host directory, in name
// order, with its host path, its Windows path and its host status.
void WalkTree(const std::string &host, const std::string &windows,
              const std::function<void(const std::string &, const std::string &,
                                       const struct stat &)> &visit) {
  DIR *dir = opendir(host.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (struct dirent *entry = readdir(dir)) {
    if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
    names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::string child_host = host + "/" + name;
    std::string child_windows = windows + "\\" + name;
    struct stat st;
    if (lstat(child_host.c_str(), &st) != 0) continue;
    visit(child_host, child_windows, st);
    if (S_ISDIR(st.st_mode)) WalkTree(child_host, child_windows, visit);
  }
}

void ShowFiles() {
  printf("== files of drive C (attributes, size, path)\n");
  WalkTree(winsim::MachineFile("drives/C"), "C:",
           [](const std::string &host, const std::string &windows, const struct stat &st) {
             std::string letters = AttributeLetters(winsim::HostFileAttributes(host));
             if (S_ISDIR(st.st_mode))
               printf("%s %10s  %s\n", letters.c_str(), "<DIR>", windows.c_str());
             else
               printf("%s %10lld  %s\n", letters.c_str(), (long long)st.st_size, windows.c_str());
           });
}

void ShowLinks() {
  std::vector<std::pair<std::string, std::string>> links;
  WalkTree(winsim::MachineFile("drives/C"), "C:",
           [&](const std::string &host, const std::string &windows, const struct stat &st) {
             if (!S_ISDIR(st.st_mode) && windows.size() > 4 &&
                 strcasecmp(windows.c_str() + windows.size() - 4, ".lnk") == 0)
               links.push_back({host, windows});
           });
  printf("== shell links\n");
  if (links.empty()) printf("(none)\n");
  for (auto &link : links) {
    std::string text, error;
    printf("%s\n", link.second.c_str());
    if (winsim::DescribeShellLink(link.first, &text, &error)) {
      size_t pos = 0;
      while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        printf("  %s\n", text.substr(pos, end - pos).c_str());
        pos = end + 1;
      }
    } else {
      printf("  not a readable link: %s\n", error.c_str());
    }
  }
}

void ShowFile(const char *title, const char *name) {
  std::string content;
  printf("== %s (%s)\n", title, name);
  if (winsim::ReadWholeFile(winsim::MachineFile(name), &content))
    fwrite(content.data(), 1, content.size(), stdout);
  if (!content.empty() && content.back() != '\n') printf("\n");
}

int CommandShow(int argc, char **argv) {
  if (argc < 1) return Usage();
  if (!UseMachine(argv[0])) return 1;
  std::string what = argc > 1 ? argv[1] : "all";
  bool all = what == "all";
  bool known = false;
  if (all || what == "registry") {
    ShowFile("registry", "registry.reg");
    known = true;
  }
  if (all || what == "services") {
    printf("== services\n%s", winsim::tool::DescribeServices().c_str());
    known = true;
  }
  if (all || what == "links") {
    ShowLinks();
    known = true;
  }
  if (all || what == "files") {
    ShowFiles();
    known = true;
  }
  if (what == "transcript") {
    ShowFile("transcript", "transcript.log");
    known = true;
  }
  return known ? 0 : Usage();
}

// Runs a Windows command line in the machine, from WINDOWS_DIR when one is
// given, else from the program's own directory; the tool's exit code is the
// program's.
int RunInMachine(const std::string &command_line, const char *windows_dir) {
  std::string message;
  if (!winsim::tool::EnterStartDirectory(command_line.c_str(), windows_dir, &message)) {
    fprintf(stderr, "winsim run: %s\n", message.c_str());
    return 1;
  }
  DWORD exit_code = 0, error = 0;
  if (!winsim::tool::RunCommandLine(command_line.c_str(), &exit_code, &error)) {
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, text,
                   sizeof text, NULL);
    fprintf(stderr, "winsim run: cannot run %s: error %u %s", command_line.c_str(), (unsigned)error,
            text);
    if (!*text) fprintf(stderr, "\n");
    return 1;
  }
  return (int)exit_code;
}

int CommandRun(int argc, char **argv) {
  if (argc < 2) return Usage();
  if (!UseMachine(argv[0])) return 1;
  const char *cwd = nullptr;
  for (int i = 2; i < argc; i++) {
    if (!strcmp(argv[i], "--cwd") && i + 1 < argc)
      cwd = argv[++i];
    else
      return Usage();
  }
  return RunInMachine(argv[1], cwd);
}

// Runs the command that an entry of the list of removable programs records,
// as that list runs it.
int CommandUninstall(int argc, char **argv) {
  if (argc < 1) return Usage();
  if (!UseMachine(argv[0])) return 1;
  const char *base = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  std::string entry;
  if (argc > 1) {
    entry = argv[1];
  } else {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, base, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      char name[256];
      std::vector<std::string> names;
      for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; i++)
        names.push_back(name);
      RegCloseKey(key);
      if (names.size() == 1) entry = names[0];
      if (names.size() > 1) {
        fprintf(stderr, "winsim uninstall: several entries; name one:\n");
        for (auto &n : names) fprintf(stderr, "  %s\n", n.c_str());
        return 2;
      }
    }
    if (entry.empty()) {
      fprintf(stderr, "winsim uninstall: the machine has no uninstall entry\n");
      return 1;
    }
  }
  std::string path = std::string(base) + "\\" + entry;
  HKEY key;
  char command[2048];
  DWORD size = sizeof command - 1, type = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    fprintf(stderr, "winsim uninstall: no entry %s\n", entry.c_str());
    return 1;
  }
  LONG result = RegQueryValueExA(key, "UninstallString", NULL, &type, (BYTE *)command, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    fprintf(stderr, "winsim uninstall: entry %s has no UninstallString\n", entry.c_str());
    return 1;
  }
  command[size] = 0;
  printf("running %s\n", command);
  fflush(stdout);
  return RunInMachine(command, nullptr);
}

int CommandReboot(int argc, char **argv) {
  if (argc < 1) return Usage();
  if (!UseMachine(argv[0])) return 1;
  printf("%s", winsim::tool::Reboot().c_str());
  return 0;
}

int CommandScreenshot(int argc, char **argv) {
  if (argc < 1) return Usage();
  if (!UseMachine(argv[0])) return 1;
  std::string out = argc > 1 ? argv[1] : winsim::MachineFile("screenshot.png");
  std::string screen;
  if (!winsim::ReadWholeFile(winsim::MachineFile("screen.png"), &screen)) {
    fprintf(stderr,
            "winsim screenshot: nothing has been shown on this machine yet (no screen.png)\n");
    return 1;
  }
  if (!winsim::WriteFileAtomic(out, screen)) {
    fprintf(stderr, "winsim screenshot: cannot write %s\n", out.c_str());
    return 1;
  }
  printf("%s\n", out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  std::string verb = argv[1];
  if (verb == "new") return CommandNew(argc - 2, argv + 2);
  if (verb == "show") return CommandShow(argc - 2, argv + 2);
  if (verb == "run") return CommandRun(argc - 2, argv + 2);
  if (verb == "uninstall") return CommandUninstall(argc - 2, argv + 2);
  if (verb == "reboot") return CommandReboot(argc - 2, argv + 2);
  if (verb == "screenshot") return CommandScreenshot(argc - 2, argv + 2);
  return Usage();
}
