#include "core/settings.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "core/machine.h"

namespace winsim {

namespace {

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
    {"clock", "virtual", Kind::Flag, 0, 0, "whether Sleep runs on the machine's own clock"},
};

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
  std::vector<std::string> lines = SplitLines(content);
  for (size_t number = 1; number <= lines.size(); number++) {
    const std::string &raw = lines[number - 1];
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

// The settings of one machine, read once: again when the machine changes
// (its settings generation moves on).
struct Config {
  unsigned long long generation = 0;  // of the machine they were read for; 0: none
  std::map<std::string, std::string> values;  // "section.key", lower case
  std::string error;  // why machine.ini cannot be used, or ""
};
std::mutex g_config_mutex;
Config g_config;

// Reads DIR/machine.ini; a fault is kept in CONFIG->error and reported by
// the caller outside the lock.
void LoadConfig(const std::string &dir, Config *config) {
  std::string path = dir + "/machine.ini";
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return;  // all defaults
  std::string content;
  if (!S_ISREG(st.st_mode) || !ReadWholeFile(path, &content)) {
    config->error = "machine.ini cannot be read (" +
                    std::string(S_ISREG(st.st_mode) ? strerror(errno) : "not a file") + ")";
    return;
  }
  std::string error;
  if (!ParseMachineSettings(content, &config->values, &error)) config->error = error;
}

}  // namespace

std::string ConfigString(const char *section, const char *key, const char *default_value) {
  // The generation is taken before the directory: a change of machine
  // meanwhile makes the next call read the settings again.
  unsigned long long generation = MachineSettingsGeneration();
  const std::string &dir = MachineDir();
  std::string error;
  {
    std::lock_guard<std::mutex> lock(g_config_mutex);
    if (g_config.generation != generation) {
      g_config = Config();
      g_config.generation = generation;
      LoadConfig(dir, &g_config);
    }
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

}  // namespace winsim
