// winsim: make a simulated machine, put host files into it, look into it,
// run programs in it, reboot it and take screenshots of it. The machine
// keeps its texts in its code page (Windows-1252); what the tool is given
// and what it prints is UTF-8.
#include <dirent.h>
#include <errno.h>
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

#include <CLI/CLI.hpp>

#include "core/builder.h"
#include "core/codepage.h"
#include "core/machine.h"
#include "files/paths.h"
#include "files/put.h"
#include "shell/shell_link.h"
#include "tool/changes.h"
#include "tool/machine_dir.h"
#include "tool/show_json.h"
#include "tool/verbs.h"
#include "winsim.h"

namespace {

using winsim::tool::AttributeLetters;
using winsim::tool::WalkTree;

std::string SelfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  buffer[n] = 0;
  return buffer;
}

using winsim::AnsiToUtf8;

// TEXT, a person's UTF-8, in the machine's code page; false, with a
// message that names WHAT, when it has no form there.
bool InCodePage(const char *command, const char *what, const std::string &text,
                std::string *ansi) {
  unsigned missing = 0;
  if (winsim::Utf8ToAnsi(text, ansi, &missing)) return true;
  fprintf(stderr, "winsim %s: %s %s holds %s\n", command, what, text.c_str(),
          winsim::MissingCharacter(missing).c_str());
  return false;
}

// Points this process, and the programs it starts, at machine DIR.
bool UseMachine(const char *dir) {
  struct stat st;
  std::string ini = std::string(dir) + "/machine.ini";
  if (stat(ini.c_str(), &st) != 0) {
    if (stat(dir, &st) != 0)
      fprintf(stderr, "winsim: there is no %s (make a machine there with 'winsim new %s')\n", dir,
              dir);
    else
      fprintf(stderr, "winsim: %s holds no machine (make one with 'winsim new %s')\n", dir, dir);
    return false;
  }
  char full[4096];
  if (!realpath(dir, full)) {
    fprintf(stderr, "winsim: cannot find the full path of %s: %s\n", dir, strerror(errno));
    return false;
  }
  setenv("WINSIM_MACHINE", full, 1);
  winsim::SetMachineDir(full);
  return true;
}

int CommandNew(const std::string &dir, winsim::MachineOptions options, bool replace) {
  options.rundll32 = winsim::DefaultRundll32Beside(SelfPath());
  std::string error;
  if (!winsim::tool::ReadyForNewMachine(dir, replace, &error) ||
      !winsim::CreateMachine(dir, options, &error)) {
    fprintf(stderr, "winsim new: %s\n", error.c_str());
    return 1;
  }
  printf("made a Windows NT %d.%d machine in %s (screen %dx%d, %s)\n", options.major,
         options.minor, dir.c_str(), options.screen_width, options.screen_height,
         options.administrator ? "administrator" : "no administrator rights");
  if (options.rundll32.empty())
    printf("note: no rundll32.exe stand-in was found beside winsim; none installed\n");
  return 0;
}

void ShowFiles() {
  printf("== files of drive C (attributes, size, path)\n");
  WalkTree(winsim::MachineFile("drives/C"), "C:",
           [](const std::string &host, const std::string &windows, const struct stat &st) {
             std::string letters = AttributeLetters(winsim::HostFileAttributes(host));
             std::string name = AnsiToUtf8(windows);
             if (S_ISDIR(st.st_mode))
               printf("%s %10s  %s\n", letters.c_str(), "<DIR>", name.c_str());
             else
               printf("%s %10lld  %s\n", letters.c_str(), (long long)st.st_size, name.c_str());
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
    printf("%s\n", AnsiToUtf8(link.second).c_str());
    if (winsim::DescribeShellLink(link.first, &text, &error)) {
      text = AnsiToUtf8(text);
      size_t pos = 0;
      while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        printf("  %s\n", text.substr(pos, end - pos).c_str());
        pos = end + 1;
      }
    } else {
      printf("  not a readable shell link\n");
    }
  }
}

// A file of the machine directory; MACHINE_TEXT when it is in the code
// page (the registry), not UTF-8 (the transcript, unless an older winsim
// wrote it).
void ShowFile(const char *title, const char *name, bool machine_text) {
  std::string content;
  printf("== %s (%s)\n", title, name);
  if (winsim::ReadWholeFile(winsim::MachineFile(name), &content)) {
    if (machine_text || !winsim::IsUtf8(content)) content = AnsiToUtf8(content);
    fwrite(content.data(), 1, content.size(), stdout);
  }
  if (!content.empty() && content.back() != '\n') printf("\n");
}

int CommandShow(const std::string &dir, const std::string &what, bool json) {
  if (!UseMachine(dir.c_str())) return 1;
  if (json) {
    std::string text, error;
    if (!winsim::tool::ShowJson(what, &text, &error)) {
      fprintf(stderr, "winsim show: %s\n", error.c_str());
      return 1;
    }
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  bool all = what == "all";
  if (all || what == "registry") ShowFile("registry", "registry.reg", true);
  if (all || what == "services")
    printf("== services\n%s", AnsiToUtf8(winsim::tool::DescribeServices()).c_str());
  if (all || what == "links") ShowLinks();
  if (all || what == "files") ShowFiles();
  if (what == "transcript") ShowFile("transcript", "transcript.log", false);
  return 0;
}

// What changed between two states of 'winsim show DIR --json' saved in
// files, as one JSON object.
int CommandChanges(const std::string &before_file, const std::string &after_file) {
  std::string before, after, error;
  std::vector<winsim::tool::Change> changes;
  for (const std::string *file : {&before_file, &after_file}) {
    if (!winsim::ReadWholeFile(*file, file == &before_file ? &before : &after)) {
      fprintf(stderr, "winsim changes: cannot read %s\n", file->c_str());
      return 1;
    }
  }
  if (!winsim::tool::MachineChanges(before, after, &changes, &error)) {
    fprintf(stderr, "winsim changes: %s\n", error.c_str());
    return 1;
  }
  std::string text = winsim::tool::ChangesJson(changes);
  fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// Runs a Windows command line in the machine, from WINDOWS_DIR when one is
// given, else from the program's own directory (both in the code page); the
// tool's exit code is the program's.
int RunInMachine(const std::string &command_line, const char *windows_dir) {
  std::string message;
  if (!winsim::tool::EnterStartDirectory(command_line.c_str(), windows_dir, &message)) {
    fprintf(stderr, "winsim run: %s\n", AnsiToUtf8(message).c_str());
    return 1;
  }
  DWORD exit_code = 0, error = 0;
  if (!winsim::tool::RunCommandLine(command_line.c_str(), &exit_code, &error)) {
    // The system's text, its insert (the program) filled in as Windows fills it.
    char text[512] = "";
    DWORD_PTR inserts[1] = {(DWORD_PTR)command_line.c_str()};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, NULL,
                                  error, 0, text, sizeof text, (va_list *)inserts);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = 0;
    fprintf(stderr, "winsim run: cannot run %s: error %u %s\n", AnsiToUtf8(command_line).c_str(),
            (unsigned)error, AnsiToUtf8(text).c_str());
    if (error == ERROR_BAD_EXE_FORMAT)
      fprintf(stderr,
              "winsim runs programs built against it (the host build, build/host/installer), not "
              "Windows executables such as installer.exe\n");
    return 1;
  }
  return (int)exit_code;
}

int CommandRun(const std::string &dir, const std::string &command_line, const char *cwd) {
  std::string line, directory;
  if (!InCodePage("run", "the command line", command_line, &line) ||
      (cwd && !InCodePage("run", "the directory", cwd, &directory)))
    return 1;
  if (!UseMachine(dir.c_str())) return 1;
  return RunInMachine(line, cwd ? directory.c_str() : nullptr);
}

// Runs the command that an entry of the list of removable programs records,
// as that list runs it.
int CommandUninstall(const std::string &dir, const std::string &given) {
  std::string entry;
  if (!InCodePage("uninstall", "the entry", given, &entry)) return 1;
  if (!UseMachine(dir.c_str())) return 1;
  const char *base = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  if (entry.empty()) {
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
        for (auto &n : names) fprintf(stderr, "  %s\n", AnsiToUtf8(n).c_str());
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
    fprintf(stderr, "winsim uninstall: no entry %s\n", AnsiToUtf8(entry).c_str());
    return 1;
  }
  LONG result = RegQueryValueExA(key, "UninstallString", NULL, &type, (BYTE *)command, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    fprintf(stderr, "winsim uninstall: entry %s has no UninstallString\n",
            AnsiToUtf8(entry).c_str());
    return 1;
  }
  command[size] = 0;
  printf("running %s\n", AnsiToUtf8(command).c_str());
  fflush(stdout);
  return RunInMachine(command, nullptr);
}

int CommandReboot(const std::string &dir) {
  if (!UseMachine(dir.c_str())) return 1;
  printf("%s", AnsiToUtf8(winsim::tool::Reboot()).c_str());
  return 0;
}

// Puts the host file or folder HOST into the machine as WINDOWS_PATH.
int CommandPut(const std::string &dir, const std::string &host, const std::string &windows_path) {
  std::string target;
  if (!InCodePage("put", "the Windows path", windows_path, &target)) return 1;
  if (!UseMachine(dir.c_str())) return 1;
  winsim::PutCount count;
  std::string error;
  if (!winsim::PutHostPath(host, target, &count, &error)) {
    fprintf(stderr, "winsim put: %s\n", error.c_str());
    if (count.files == 0 && count.folders == 0) fprintf(stderr, "winsim put: nothing was put\n");
    return 1;
  }
  printf("put %u file%s and %u new folder%s into %s\n", count.files, count.files == 1 ? "" : "s",
         count.folders, count.folders == 1 ? "" : "s", AnsiToUtf8(count.target).c_str());
  return 0;
}

int CommandScreenshot(const std::string &dir, std::string out) {
  if (!UseMachine(dir.c_str())) return 1;
  if (out.empty()) out = winsim::MachineFile("screenshot.png");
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

// The command line. Each command's options are parsed into its handler's
// arguments; every wrong call names what was wrong and ends with exit
// code 2, and --help (of the tool or of a command) goes to standard output.

const char *const kCommands[] = {"new",       "put",    "show",      "changes",
                                 "run",       "uninstall", "reboot", "screenshot"};
const char *const kShowParts[] = {"registry", "services", "files", "links", "transcript", "all"};

template <size_t N>
std::string Joined(const char *const (&words)[N]) {
  std::string text;
  for (size_t i = 0; i < N; i++) text += (i ? ", " : "") + std::string(words[i]);
  return text;
}

// Whether TEXT is two numbers of 1 to DIGITS digits joined by SEPARATOR
// (or, when the second may be left out, one number alone).
bool NumberPair(const std::string &text, char separator, size_t digits, bool second_optional) {
  size_t at = text.find(separator);
  std::string first = text.substr(0, at);
  std::string second = at == std::string::npos ? "" : text.substr(at + 1);
  auto number = [digits](const std::string &part) {
    return !part.empty() && part.size() <= digits &&
           part.find_first_not_of("0123456789") == std::string::npos;
  };
  if (at == std::string::npos) return second_optional && number(first);
  return number(first) && number(second);
}

// Checks for option values: "" when VALUE fits, else what would.
std::string ScreenSize(const std::string &value) {
  if (NumberPair(value, 'x', 5, false)) return "";
  return "'" + value + "' is not WIDTHxHEIGHT in pixels (800x600, for one)";
}

std::string VersionNumber(const std::string &value) {
  if (NumberPair(value, '.', 3, true)) return "";
  return "'" + value + "' is not MAJOR.MINOR (4.0 or 5.0, for one)";
}

std::string ShowPart(const std::string &value) {
  for (const char *part : kShowParts)
    if (value == part) return "";
  return "'" + value + "' is not one of " + Joined(kShowParts);
}

// A parse error in the words of the tool: "winsim run: DIR is required".
int WrongCall(const std::string &command, std::string message) {
  if (message.size() > 1 && isupper((unsigned char)message[0]) &&
      islower((unsigned char)message[1]))
    message[0] = (char)tolower((unsigned char)message[0]);
  std::string who = command.empty() ? "winsim" : "winsim " + command;
  fprintf(stderr, "%s: %s\n(%s --help tells more)\n", who.c_str(), message.c_str(), who.c_str());
  return 2;
}

// What CLI11 left over: unknown options and extra arguments.
int Leftovers(const std::string &command, const std::vector<std::string> &left) {
  const std::string &first = left.front();
  if (first.size() > 1 && first[0] == '-') return WrongCall(command, "unknown option " + first);
  return WrongCall(command, "extra argument '" + first + "'");
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app(
      "winsim: makes a simulated Windows NT machine in a directory, puts host files\n"
      "into it, shows what is in it, runs programs in it, reboots it and takes\n"
      "screenshots of it. Names and texts are given and printed in UTF-8; the\n"
      "machine keeps them in its code page, Windows-1252.",
      "winsim");
  const char *answers =
      "Answers for the boxes of 'run' and 'uninstall' come from WINSIM_ANSWERS\n"
      "(comma-separated), else from the terminal (an empty line is Enter).";
  app.allow_extras();
  // One command a call: a later word that names a command is an argument.
  app.require_subcommand(0, 1);

  std::string dir, text, cwd, screen, version;
  winsim::MachineOptions options;
  bool no_admin = false, replace = false;

  CLI::App *make =
      app.add_subcommand("new", "Make a fresh machine in DIR (a new or empty directory)");
  make->add_option("DIR", dir, "The machine's directory")->required();
  make->add_option("--version", version, "The Windows version the machine reports (default 4.0)")
      ->type_name("MAJOR.MINOR")
      ->check(VersionNumber);
  make->add_option("--screen", screen, "The screen size (default 1024x768)")
      ->type_name("WxH")
      ->check(ScreenSize);
  make->add_flag("--no-admin", no_admin, "The user has no administrator rights");
  make->add_flag("--virtual-clock", options.virtual_clock,
                 "Sleep and the tick count run on the machine's own clock, with no real waiting");
  make->add_flag("--replace", replace, "DIR may hold a machine: it is deleted and made anew");

  std::string host_path;
  CLI::App *put = app.add_subcommand(
      "put", "Put a host file or folder into the machine in DIR, under a Windows path");
  put->add_option("DIR", dir, "The machine's directory")->required();
  put->add_option("HOSTPATH", host_path, "The host file or folder")->required();
  put->add_option("WINDOWSPATH", text,
                  "Where it goes on the machine, a full path such as 'C:\\PACKAGE'")
      ->required();
  put->footer(
      "A folder's contents go into the folder WINDOWSPATH (made when missing, merged\n"
      "with what is there); a file becomes the file WINDOWSPATH, or goes into it when\n"
      "WINDOWSPATH is a folder or ends in '\\'. Folders on the way are made; a file\n"
      "there is replaced. The host's UTF-8 names become the machine's Windows-1252\n"
      "names. A name the machine cannot hold (a character outside Windows-1252 or one\n"
      "that Windows forbids, a trailing dot or blank, two names that differ only in\n"
      "case, a path of 260 characters or more) refuses the whole, by name, before\n"
      "anything is put. Files keep their bytes, time of last change and execute bits,\n"
      "and get the attributes of a new file (archive).");

  CLI::App *show = app.add_subcommand("show", "Show what the machine in DIR holds");
  show->add_option("DIR", dir, "The machine's directory")->required();
  std::string part = "all";
  show->add_option(
          "WHAT", part,
          "One of " + Joined(kShowParts) + " (default all, which leaves out the transcript)")
      ->check(ShowPart);
  bool json = false;
  show->add_flag("--json", json,
                 "As one JSON object, every text in UTF-8 (there, all includes the transcript)");

  std::string before_file;
  CLI::App *changes = app.add_subcommand(
      "changes", "What changed between two states saved from 'winsim show DIR --json'");
  changes->add_option("BEFORE", before_file, "The state before, a file")->required();
  changes->add_option("AFTER", text, "The state after, a file")->required();
  changes->footer(
      "Prints one JSON object, {PART: [LINE, ...]} for each of registry, services, shell\n"
      "links and files that changed: '+ ITEM = WHAT' added, '- ITEM' removed,\n"
      "'~ ITEM: WAS -> IS' changed.");

  CLI::App *run = app.add_subcommand("run", "Run a Windows command line in the machine in DIR");
  run->add_option("DIR", dir, "The machine's directory")->required();
  run->add_option("COMMAND_LINE", text, "The command line, such as 'C:\\PACKAGE\\installer.exe'")
      ->required();
  CLI::Option *cwd_given =
      run->add_option("--cwd", cwd, "The current directory of the program, a Windows path")
          ->type_name("WINDOWS_DIR");

  CLI::App *uninstall = app.add_subcommand(
      "uninstall", "Run the UninstallString of an entry of the list of removable programs");
  uninstall->add_option("DIR", dir, "The machine's directory")->required();
  uninstall->add_option("ENTRY", text, "The entry's key name (needed when there are several)");

  CLI::App *reboot = app.add_subcommand(
      "reboot", "Restart the machine: finish pending service deletions, start drivers");
  reboot->add_option("DIR", dir, "The machine's directory")->required();

  CLI::App *screenshot =
      app.add_subcommand("screenshot", "Copy the latest screen of the machine to a PNG file");
  screenshot->add_option("DIR", dir, "The machine's directory")->required();
  screenshot->add_option("OUT", text, "The PNG file to write (default DIR/screenshot.png)")
      ->type_name("OUT.png");

  app.footer(std::string(answers) + "\n'winsim COMMAND --help' tells more about one command.");
  make->footer("A directory that holds anything but a winsim machine is left untouched.");
  run->footer(answers);
  uninstall->footer(answers);
  for (CLI::App *command : app.get_subcommands({})) {
    command->allow_extras();
    for (CLI::Option *option : command->get_options())
      if (option->get_positional()) option->type_name("");
  }

  // The command named on the line, for the messages.
  std::string command = argc > 1 ? argv[1] : "";
  bool known = false;
  for (const char *name : kCommands) known = known || command == name;
  if (argc < 2) {
    fprintf(stderr, "winsim: name a command: %s\n%s", Joined(kCommands).c_str(),
            app.help().c_str());
    return 2;
  }
  if (!known && command[0] != '-')
    return WrongCall("",
                     "unknown command '" + command + "'; the commands are " + Joined(kCommands));
  if (!known) command.clear();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::string help = app.help();
    for (CLI::App *sub : app.get_subcommands()) {
      help = sub->help();
      std::string usage = "Usage: " + sub->get_name();
      size_t at = help.find(usage);
      if (at != std::string::npos)
        help.replace(at, usage.size(), "Usage: winsim " + sub->get_name());
    }
    printf("%s", help.c_str());
    return 0;
  } catch (const CLI::ParseError &error) {
    return WrongCall(command, error.what());
  }
  if (!app.remaining(false).empty()) return Leftovers("", app.remaining(false));
  for (CLI::App *sub : app.get_subcommands())
    if (!sub->remaining(false).empty()) return Leftovers(command, sub->remaining(false));
  if (app.get_subcommands().empty()) return WrongCall("", "name a command: " + Joined(kCommands));

  if (*make) {
    if (!version.empty()) sscanf(version.c_str(), "%d.%d", &options.major, &options.minor);
    if (!screen.empty())
      sscanf(screen.c_str(), "%dx%d", &options.screen_width, &options.screen_height);
    options.administrator = !no_admin;
    return CommandNew(dir, options, replace);
  }
  if (*put) return CommandPut(dir, host_path, text);
  if (*show) return CommandShow(dir, part, json);
  if (*changes) return CommandChanges(before_file, text);
  if (*run) return CommandRun(dir, text, *cwd_given ? cwd.c_str() : nullptr);
  if (*uninstall) return CommandUninstall(dir, text);
  if (*reboot) return CommandReboot(dir);
  if (*screenshot) return CommandScreenshot(dir, text);
  return WrongCall("", "name a command: " + Joined(kCommands));
}
