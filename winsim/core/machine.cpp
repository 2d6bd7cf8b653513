#include "core/machine.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/terminal.h"

namespace winsim {

namespace {

std::mutex g_machine_mutex;
std::string g_machine_dir;
bool g_machine_known = false;

struct Config {
  bool loaded = false;
  std::map<std::string, std::string> values;  // "section.key", lower case
};
Config g_config;

std::string Lower(std::string text) {
  for (char &c : text) c = (char)tolower((unsigned char)c);
  return text;
}

std::string Trim(const std::string &text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r')) b++;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) e--;
  return text.substr(b, e - b);
}

void LoadConfigLocked() {
  if (g_config.loaded) return;
  g_config.loaded = true;
  std::string content;
  if (!ReadWholeFile(g_machine_dir + "/machine.ini", &content)) return;
  std::string section;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = Trim(content.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      section = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    g_config.values[section + "." + Lower(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
  }
}

}  // namespace

const std::string &MachineDir() {
  std::lock_guard<std::mutex> lock(g_machine_mutex);
  if (!g_machine_known) {
    const char *dir = getenv("WINSIM_MACHINE");
    if (!dir || !*dir) {
      fprintf(stderr,
              "winsim: WINSIM_MACHINE is not set; make a machine with 'winsim new DIR' and set "
              "WINSIM_MACHINE=DIR\n");
      exit(2);
    }
    g_machine_dir = dir;
    while (g_machine_dir.size() > 1 && g_machine_dir.back() == '/') g_machine_dir.pop_back();
    g_machine_known = true;
  }
  return g_machine_dir;
}

std::string MachineFile(const std::string &relative) { return MachineDir() + "/" + relative; }

void SetMachineDir(const std::string &dir) {
  std::lock_guard<std::mutex> lock(g_machine_mutex);
  g_machine_dir = dir;
  g_machine_known = !dir.empty();
  g_config = Config();
}

std::string ConfigString(const char *section, const char *key, const char *default_value) {
  MachineDir();
  std::lock_guard<std::mutex> lock(g_machine_mutex);
  LoadConfigLocked();
  auto it = g_config.values.find(Lower(section) + "." + Lower(key));
  return it == g_config.values.end() ? std::string(default_value) : it->second;
}

long ConfigInt(const char *section, const char *key, long default_value) {
  std::string text = ConfigString(section, key, "");
  if (text.empty()) return default_value;
  char *end = nullptr;
  long value = strtol(text.c_str(), &end, 0);
  return (end && *end == 0) ? value : default_value;
}

bool ConfigBool(const char *section, const char *key, bool default_value) {
  std::string text = Lower(ConfigString(section, key, ""));
  if (text == "yes" || text == "true" || text == "1" || text == "on") return true;
  if (text == "no" || text == "false" || text == "0" || text == "off") return false;
  return default_value;
}

// Threads of one process each open their own descriptor, so flock also
// serialises them; a process-wide mutex per name would not be needed.
MachineLock::MachineLock(const char *name) {
  std::string path = MachineFile(std::string(".lock-") + name);
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) Fatal("cannot open lock file %s: %s", path.c_str(), strerror(errno));
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) Fatal("cannot lock %s: %s", path.c_str(), strerror(errno));
  }
}

MachineLock::~MachineLock() {
  flock(fd_, LOCK_UN);
  close(fd_);
}

bool ReadWholeFile(const std::string &path, std::string *content) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  content->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content->append(buffer, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteFileAtomic(const std::string &path, const std::string &content) {
  std::string temp = path + ".tmp" + std::to_string(getpid()) + "-" +
                     std::to_string((unsigned long)pthread_self() % 100000);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    done += (size_t)n;
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

namespace {

std::map<std::string, std::string> ParseState(const std::string &content) {
  std::map<std::string, std::string> state;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    state[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return state;
}

std::map<std::string, std::string> ReadStateLocked() {
  std::string content;
  ReadWholeFile(MachineFile("state"), &content);
  return ParseState(content);
}

}  // namespace

std::string StateGet(const std::string &key) {
  MachineLock lock("state");
  auto state = ReadStateLocked();
  auto it = state.find(key);
  return it == state.end() ? std::string() : it->second;
}

std::map<std::string, std::string> StateAll() {
  MachineLock lock("state");
  return ReadStateLocked();
}

void StateUpdate(const std::function<void(std::map<std::string, std::string> &)> &change) {
  MachineLock lock("state");
  auto state = ReadStateLocked();
  change(state);
  std::string content;
  for (auto &kv : state) {
    if (kv.second.empty()) continue;
    content += kv.first + "=" + kv.second + "\n";
  }
  if (!WriteFileAtomic(MachineFile("state"), content)) Fatal("cannot write the machine's state file");
}

void StateSet(const std::string &key, const std::string &value) {
  StateUpdate([&](std::map<std::string, std::string> &state) {
    if (value.empty())
      state.erase(key);
    else
      state[key] = value;
  });
}

void Transcript(const std::string &line) {
  MachineLock lock("transcript");
  std::string path = MachineFile("transcript.log");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) Fatal("cannot open the transcript %s", path.c_str());
  std::string whole = line + "\n";
  ssize_t n = write(fd, whole.data(), whole.size());
  close(fd);
  if (n != (ssize_t)whole.size()) Fatal("cannot write the transcript %s", path.c_str());
}

std::string QuoteText(const char *text) {
  std::string out = "\"";
  for (const char *p = text ? text : ""; *p; p++) {
    switch (*p) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default: out += *p;
    }
  }
  return out + "\"";
}

namespace {

std::vector<std::string> SplitAnswers(const char *list) {
  std::vector<std::string> events;
  std::string current;
  for (const char *p = list; ; p++) {
    if (*p == ',' || *p == 0) {
      std::string event = Trim(current);
      if (!event.empty()) events.push_back(event);
      current.clear();
      if (*p == 0) break;
    } else {
      current += *p;
    }
  }
  return events;
}

// The position in WINSIM_ANSWERS is kept in a file so that child processes
// (the control panel stand-in, for one) go on where their parent is. The
// first process of a run starts a new file and hands its name down.
std::mutex g_cursor_mutex;
std::string g_cursor_path;
std::string g_cursor_machine;

std::string InputCursorFile() {
  std::lock_guard<std::mutex> guard(g_cursor_mutex);
  if (g_cursor_machine == MachineDir() && !g_cursor_path.empty()) return g_cursor_path;
  g_cursor_machine = MachineDir();
  const char *inherited = getenv("WINSIM_INPUT_CURSOR");
  if (inherited && *inherited) {
    g_cursor_path = inherited;
    return g_cursor_path;
  }
  g_cursor_path = MachineFile("input.cursor");
  MachineLock lock("input");
  WriteFileAtomic(g_cursor_path, "0\n");
  setenv("WINSIM_INPUT_CURSOR", g_cursor_path.c_str(), 1);
  return g_cursor_path;
}

}  // namespace

bool NextInputEvent(const std::string &prompt, std::string *event) {
  const char *answers = getenv("WINSIM_ANSWERS");
  if (answers) {
    std::vector<std::string> events = SplitAnswers(answers);
    std::string path = InputCursorFile();
    MachineLock lock("input");
    std::string content;
    ReadWholeFile(path, &content);
    size_t position = (size_t)strtoul(content.c_str(), nullptr, 10);
    if (position >= events.size()) return false;
    *event = events[position];
    WriteFileAtomic(path, std::to_string(position + 1) + "\n");
    return true;
  }
  return ReadTerminalEvent(prompt, event);
}

void ResetInput() {
  std::lock_guard<std::mutex> guard(g_cursor_mutex);
  g_cursor_machine.clear();
  g_cursor_path.clear();
  unsetenv("WINSIM_INPUT_CURSOR");
}

void InputExhausted(const std::string &waiting_for) {
  std::string message = "error: no input event left for " + waiting_for + "; the run ends";
  Transcript(message);
  fprintf(stderr, "winsim: %s\n", message.c_str());
  fflush(stderr);
  _exit(3);
}

namespace {

std::mutex g_handle_mutex;
std::map<uintptr_t, std::shared_ptr<KernelObject>> g_handles;
uintptr_t g_next_handle = 0x100;

std::mutex g_exit_mutex;
std::vector<std::function<void()>> g_exit_actions;
bool g_exit_ran = false;

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> lock(g_handle_mutex);
  uintptr_t value = g_next_handle;
  g_next_handle += 4;
  g_handles[value] = std::move(object);
  return (HANDLE)value;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, ObjectKind kind) {
  std::lock_guard<std::mutex> lock(g_handle_mutex);
  auto it = g_handles.find((uintptr_t)handle);
  if (it == g_handles.end() || it->second->kind != kind) return nullptr;
  return it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard<std::mutex> lock(g_handle_mutex);
    auto it = g_handles.find((uintptr_t)handle);
    if (it == g_handles.end()) return false;
    object = std::move(it->second);
    g_handles.erase(it);
  }
  return true;  // the object goes when its last user lets go of it
}

void AtProcessExit(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(g_exit_mutex);
  g_exit_actions.push_back(std::move(action));
}

void RunProcessExitActions() {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<std::mutex> lock(g_exit_mutex);
    if (g_exit_ran) return;
    g_exit_ran = true;
    actions.swap(g_exit_actions);
  }
  for (auto &action : actions) action();
}

void Fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "winsim: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  fflush(stderr);
  _exit(4);
}

}  // namespace winsim
