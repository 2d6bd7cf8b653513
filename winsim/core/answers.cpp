#include "core/answers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/codepage.h"
#include "core/machine.h"
#include "core/terminal.h"

namespace winsim {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The answers of WINSIM_ANSWERS, each without the blanks around it; empty
// ones are dropped.
std::vector<std::string> SplitAnswers(const char *list) {
  std::vector<std::string> events;
  std::string current;
  for (const char *p = list; ; p++) {
    if (*p == ',' || *p == 0) {
      size_t b = 0, e = current.size();
      while (b < e && IsBlank(current[b])) b++;
      while (e > b && IsBlank(current[e - 1])) e--;
      if (e > b) events.push_back(current.substr(b, e - b));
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

namespace {

// An answer as a person gives it, in UTF-8, in the machine's code page, so
// that it names a button or a window as the machine spells it. An answer
// that has no form there is kept as given: it names nothing of the machine.
std::string InCodePage(const std::string &event) {
  std::string ansi;
  unsigned missing = 0;
  return Utf8ToAnsi(event, &ansi, &missing) ? ansi : event;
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
    *event = InCodePage(events[position]);
    return true;
  }
  if (!ReadTerminalEvent(prompt, event)) return false;
  *event = InCodePage(*event);
  return true;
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

void ReleaseRunPosition() { RemoveOwnCursor(); }

}  // namespace winsim
