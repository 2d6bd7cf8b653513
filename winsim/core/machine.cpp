#include "core/machine.h"

#include <dirent.h>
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

#include <atomic>
#include <mutex>
#include <vector>

#include "core/terminal.h"

namespace winsim {

namespace {

std::mutex g_machine_mutex;
std::string g_machine_dir;
bool g_machine_known = false;
std::atomic<unsigned long long> g_settings_generation{1};

struct Config {
  bool loaded = false;
  std::map<std::string, std::string> values;  // "section.key", lower case
  std::string error;  // why machine.ini cannot be used, or ""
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

// What each setting of machine.ini may hold. Numbers are decimal; the
// ranges are what this machine can simulate of NT: the version fields as
// GetVersion packs them (a build number fits in 15 bits there), and the
// screen sizes that NT 4.0's display drivers offered, 640x480 to
// 2048x1536.
enum class Kind { Number, Flag, Text };
struct Setting {
  const char *section, *key;
  Kind kind;
  long low, high;  // the range of a number; the longest text
  const char *what;
};
const Setting kSettings[] = {
    {"version", "major", Kind::Number, 3, 10, "the major version"},
    {"version", "minor", Kind::Number, 0, 99, "the minor version"},
    {"version", "build", Kind::Number, 0, 32767, "the build number"},
    {"version", "platform", Kind::Number, 0, 2, "the platform id"},
    {"version", "csd", Kind::Text, 0, 127, "the service pack text"},
    {"screen", "width", Kind::Number, 640, 2048, "the screen width in pixels"},
    {"screen", "height", Kind::Number, 480, 1536, "the screen height in pixels"},
    {"screen", "mouse", Kind::Flag, 0, 0, "whether a mouse is present"},
    {"user", "administrator", Kind::Flag, 0, 0, "whether the user is an administrator"},
    {"system", "windows_directory", Kind::Text, 3, 200, "the Windows directory"},
    {"faults", "driver_refuses_stop", Kind::Text, 0, 1000, "the drivers that refuse to stop"},
    {"faults", "thread_start_fails", Kind::Flag, 0, 0, "whether threads fail to start"},
    {"faults", "shell_link_unavailable", Kind::Flag, 0, 0, "whether shell links are unavailable"},
    {"faults", "window_creation_fails", Kind::Flag, 0, 0, "whether windows fail to be made"},
    {"clock", "virtual", Kind::Flag, 0, 0, "whether the machine keeps its own clock"},
};

bool IsFlag(const std::string &text) {
  static const char *const kWords[] = {"yes", "no", "true", "false", "1", "0", "on", "off"};
  std::string lower = Lower(text);
  for (const char *word : kWords)
    if (lower == word) return true;
  return false;
}

// Checks one value; "" when it is fine, else why not.
std::string CheckSetting(const std::string &section, const std::string &key,
                         const std::string &value) {
  std::string name = "[" + section + "] " + key + "=" + value;
  if (section == "drives") {
    if (key.size() != 1 || key[0] < 'a' || key[0] > 'z')
      return name + ": a drive is named by one letter from A to Z";
    if (value.empty() || value[0] != '/') return name + ": a drive maps to an absolute host path";
    return "";
  }
  for (const Setting &setting : kSettings) {
    if (section != setting.section || key != setting.key) continue;
    switch (setting.kind) {
      case Kind::Number: {
        errno = 0;
        char *end = nullptr;
        long number = strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != 0 || errno == ERANGE || number < setting.low ||
            number > setting.high)
          return name + ": " + setting.what + " must be a number from " +
                 std::to_string(setting.low) + " to " + std::to_string(setting.high);
        return "";
      }
      case Kind::Flag:
        if (!IsFlag(value)) return name + ": " + setting.what + " must be yes or no";
        return "";
      case Kind::Text:
        if ((long)value.size() < setting.low || (long)value.size() > setting.high)
          return name + ": " + setting.what + " must be from " + std::to_string(setting.low) +
                 " to " + std::to_string(setting.high) + " characters long";
        return "";
    }
  }
  return name + ": no such setting";
}

}  // namespace

bool ParseMachineSettings(const std::string &content, std::map<std::string, std::string> *values,
                          std::string *error) {
  values->clear();
  std::string section;
  size_t pos = 0;
  int number = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string raw = content.substr(pos, end - pos);
    pos = end + 1;
    number++;
    std::string where = "machine.ini line " + std::to_string(number) + ": ";
    for (char c : raw) {
      if ((unsigned char)c < 0x20 && c != '\t' && c != '\r') {
        *error = where + "holds a control character; the file is not text";
        return false;
      }
    }
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        *error = where + "a section header ends with ]";
        return false;
      }
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) {
      *error = where + (eq == std::string::npos ? "\"" + line + "\" is not a key=value setting"
                                                : "a setting comes before any [section]");
      return false;
    }
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    std::string fault = CheckSetting(section, key, value);
    if (!fault.empty()) {
      *error = where + fault;
      return false;
    }
    (*values)[section + "." + key] = value;
  }
  return true;
}

namespace {

// Reads machine.ini once; a fault is kept in g_config.error and reported by
// the caller outside the lock.
void LoadConfigLocked() {
  if (g_config.loaded) return;
  g_config.loaded = true;
  std::string path = g_machine_dir + "/machine.ini";
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return;  // all defaults
  std::string content;
  if (!S_ISREG(st.st_mode) || !ReadWholeFile(path, &content)) {
    g_config.error = "machine.ini cannot be read (" +
                     std::string(S_ISREG(st.st_mode) ? strerror(errno) : "not a file") + ")";
    return;
  }
  std::string error;
  if (!ParseMachineSettings(content, &g_config.values, &error)) g_config.error = error;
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
  g_settings_generation.fetch_add(1);
}

unsigned long long MachineSettingsGeneration() { return g_settings_generation.load(); }

std::string ConfigString(const char *section, const char *key, const char *default_value) {
  MachineDir();
  std::string error;
  {
    std::lock_guard<std::mutex> lock(g_machine_mutex);
    LoadConfigLocked();
    if (g_config.error.empty()) {
      auto it = g_config.values.find(Lower(section) + "." + Lower(key));
      return it == g_config.values.end() ? std::string(default_value) : it->second;
    }
    error = g_config.error;
  }
  EndRun(error + "; the machine cannot be simulated");
}

long ConfigInt(const char *section, const char *key, long default_value) {
  std::string text = ConfigString(section, key, "");
  if (text.empty()) return default_value;
  char *end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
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
  bool ok = true;
  while (ok && done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else done += (size_t)n;
  }
  if (ok && fsync(fd) != 0) ok = false;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = saved;
  }
  return ok;
}

void RemoveLeftoverTemporaries(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
  DIR *listing = opendir(dir.c_str());
  if (!listing) return;
  while (struct dirent *entry = readdir(listing)) {
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
      unlinkat(dirfd(listing), entry->d_name, 0);
  }
  closedir(listing);
}

DWORD StoreWriteError(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 112;     // ERROR_DISK_FULL
    case EROFS: return 19;      // ERROR_WRITE_PROTECT
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return 29;         // ERROR_WRITE_FAULT
  }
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

DWORD StateUpdate(const std::function<void(std::map<std::string, std::string> &)> &change) {
  MachineLock lock("state");
  auto state = ReadStateLocked();
  change(state);
  std::string content;
  for (auto &kv : state) {
    if (kv.second.empty()) continue;
    content += kv.first + "=" + kv.second + "\n";
  }
  std::string path = MachineFile("state");
  RemoveLeftoverTemporaries(path);
  if (!WriteFileAtomic(path, content)) return StoreWriteError(errno);
  return 0;
}

DWORD StateSet(const std::string &key, const std::string &value) {
  return StateUpdate([&](std::map<std::string, std::string> &state) {
    if (value.empty())
      state.erase(key);
    else
      state[key] = value;
  });
}

namespace {

bool AppendTranscript(const std::string &line) {
  MachineLock lock("transcript");
  int fd = open(MachineFile("transcript.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                0644);
  if (fd < 0) return false;
  std::string whole = line + "\n";
  ssize_t n = write(fd, whole.data(), whole.size());
  close(fd);
  return n == (ssize_t)whole.size();
}

}  // namespace

void Transcript(const std::string &line) {
  if (!AppendTranscript(line))
    Fatal("cannot write the transcript %s", MachineFile("transcript.log").c_str());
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

// The position in WINSIM_ANSWERS belongs to one run: the first process of
// the run makes DIR/input-PID-N.cursor and hands its name to the programs
// it starts through WINSIM_INPUT_CURSOR; it removes the file when it ends.
// Every process of the run holds the file open under a shared lock, so the
// next run can tell a file that a killed run left (no one holds it) from a
// live one, and remove it. The position is a number of fixed width, written
// in place: once the file exists, keeping it needs no more room.
const size_t kCursorWidth = 20;

struct RunCursor {
  std::string machine;  // the machine it was opened for, "" when none
  std::string path;
  int fd = -1;
  pid_t owner = 0;  // the process that made it and removes it, or 0
};
std::recursive_mutex g_cursor_mutex;  // EndRun may come while it is held
RunCursor g_cursor;
bool g_cursor_atexit = false;

void RemoveOwnCursorLocked() {
  if (g_cursor.fd >= 0) close(g_cursor.fd);
  if (g_cursor.owner == getpid() && !g_cursor.path.empty()) {
    unlink(g_cursor.path.c_str());
    const char *named = getenv("WINSIM_INPUT_CURSOR");
    if (named && g_cursor.path == named) unsetenv("WINSIM_INPUT_CURSOR");
  }
  g_cursor = RunCursor();
}

void RemoveOwnCursor() {
  std::lock_guard<std::recursive_mutex> guard(g_cursor_mutex);
  RemoveOwnCursorLocked();
}

// Removes the position files of runs that have ended without removing
// theirs. Caller holds MachineLock("input").
void RemoveAbandonedCursors() {
  DIR *listing = opendir(MachineDir().c_str());
  if (!listing) return;
  while (struct dirent *entry = readdir(listing)) {
    size_t length = strlen(entry->d_name);
    if (strncmp(entry->d_name, "input-", 6) != 0 || length < 7 ||
        strcmp(entry->d_name + length - 7, ".cursor") != 0)
      continue;
    int fd = openat(dirfd(listing), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(dirfd(listing), entry->d_name, 0);
    close(fd);
  }
  closedir(listing);
}

bool WriteCursor(int fd, size_t position) {
  char text[kCursorWidth + 2];
  snprintf(text, sizeof text, "%0*zu\n", (int)kCursorWidth, position);
  return pwrite(fd, text, kCursorWidth + 1, 0) == (ssize_t)(kCursorWidth + 1);
}

// Opens the run's position, making it when this process starts the run.
// Caller holds g_cursor_mutex. Ends the run when it cannot.
void OpenRunCursorLocked() {
  if (g_cursor.fd >= 0 && g_cursor.machine == MachineDir()) return;
  RemoveOwnCursorLocked();
  const char *inherited = getenv("WINSIM_INPUT_CURSOR");
  if (inherited && *inherited) {
    int fd = open(inherited, O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_SH) != 0)
      EndRun(std::string("the run's position in the answers, ") + inherited +
             ", cannot be opened (" + strerror(errno) + ")");
    g_cursor.machine = MachineDir();
    g_cursor.path = inherited;
    g_cursor.fd = fd;
    return;
  }
  MachineLock lock("input");
  RemoveAbandonedCursors();
  std::string path;
  int fd = -1;
  for (unsigned n = 0; fd < 0 && n < 1000; n++) {
    path = MachineFile("input-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".cursor");
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0 || flock(fd, LOCK_SH) != 0 || !WriteCursor(fd, 0)) {
    int err = errno;
    if (fd >= 0) {
      close(fd);
      unlink(path.c_str());
    }
    EndRun("cannot keep the position in the answers in " + path + " (" + strerror(err) + ")");
  }
  g_cursor.machine = MachineDir();
  g_cursor.path = path;
  g_cursor.fd = fd;
  g_cursor.owner = getpid();
  setenv("WINSIM_INPUT_CURSOR", path.c_str(), 1);
  if (!g_cursor_atexit) {
    g_cursor_atexit = true;
    atexit(RemoveOwnCursor);
  }
}

}  // namespace

bool NextInputEvent(const std::string &prompt, std::string *event) {
  const char *answers = getenv("WINSIM_ANSWERS");
  if (answers) {
    std::vector<std::string> events = SplitAnswers(answers);
    std::lock_guard<std::recursive_mutex> guard(g_cursor_mutex);
    OpenRunCursorLocked();
    MachineLock lock("input");
    char text[kCursorWidth + 2] = "";
    ssize_t n = pread(g_cursor.fd, text, kCursorWidth + 1, 0);
    char *end = nullptr;
    size_t position = n == (ssize_t)(kCursorWidth + 1) ? (size_t)strtoull(text, &end, 10) : 0;
    if (!end || *end != '\n')
      EndRun("the position in the answers in " + g_cursor.path + " cannot be read");
    if (position >= events.size()) return false;
    // The event is given only once its taking is recorded.
    if (!WriteCursor(g_cursor.fd, position + 1))
      EndRun("cannot record the position in the answers in " + g_cursor.path + " (" +
             strerror(errno) + ")");
    *event = events[position];
    return true;
  }
  return ReadTerminalEvent(prompt, event);
}

void ShareInputWithChildren() {
  if (!getenv("WINSIM_ANSWERS")) return;
  std::lock_guard<std::recursive_mutex> guard(g_cursor_mutex);
  OpenRunCursorLocked();
}

void ResetInput() {
  std::lock_guard<std::recursive_mutex> guard(g_cursor_mutex);
  RemoveOwnCursorLocked();
  unsetenv("WINSIM_INPUT_CURSOR");
}

void InputExhausted(const std::string &waiting_for) {
  std::string message = "error: no input event left for " + waiting_for + "; the run ends";
  Transcript(message);
  fprintf(stderr, "winsim: %s\n", message.c_str());
  fflush(stderr);
  RemoveOwnCursor();
  _exit(3);
}

void EndRun(const std::string &message) {
  fprintf(stderr, "winsim: error: %s; the run ends\n", message.c_str());
  fflush(stderr);
  AppendTranscript("error: " + message + "; the run ends");
  RemoveOwnCursor();
  _exit(4);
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
  RemoveOwnCursor();
}

void Fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "winsim: ");
  vfprintf(stderr, format, args);
  fprintf(stderr, "\n");
  va_end(args);
  fflush(stderr);
  RemoveOwnCursor();
  _exit(4);
}

}  // namespace winsim
