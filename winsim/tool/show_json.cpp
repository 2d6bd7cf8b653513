// 'winsim show DIR --json': the machine's registry, services, shell links,
// files and transcript as JSON.
#include "tool/show_json.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "core/codepage.h"
#include "core/machine.h"
#include "files/paths.h"
#include "registry/hive.h"
#include "services/services_internal.h"
#include "shell/shell_link.h"
#include "winsim.h"

namespace winsim {
namespace tool {

namespace {

// TEXT, UTF-8, as a JSON string literal.
std::string JsonUtf8(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", (unsigned)c);
      out += escape;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string JsonText(const std::string &text) { return JsonUtf8(AnsiToUtf8(text)); }

namespace {

const char *TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return nullptr;
  }
}

std::string ValueData(const hive::Value &value) {
  const std::string &data = value.data;
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    std::string text = data.substr(0, data.find('\0'));
    return JsonText(text);
  }
  if (value.type == REG_DWORD && data.size() == 4) {
    unsigned long number = 0;
    for (int i = 3; i >= 0; i--) number = number << 8 | (unsigned char)data[(size_t)i];
    return std::to_string(number);
  }
  if (value.type == REG_MULTI_SZ) {
    std::string list = "[";
    size_t at = 0;
    while (at < data.size() && data[at] != '\0') {
      size_t end = data.find('\0', at);
      if (end == std::string::npos) end = data.size();
      list += (list.size() > 1 ? ", " : "") + JsonText(data.substr(at, end - at));
      at = end + 1;
    }
    return list + "]";
  }
  std::string hex = "\"";
  char digits[4];
  for (unsigned char byte : data) {
    snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex + "\"";
}

void AppendKey(const hive::Key &key, const std::string &path, std::vector<std::string> *items) {
  std::string item = "{\"key\": " + JsonText(path) + ", \"values\": [";
  bool first = true;
  for (const hive::Value &value : key.values) {
    const char *type = TypeName(value.type);
    item += std::string(first ? "" : ", ") + "{\"name\": " + JsonText(value.name) +
            ", \"type\": " + (type ? "\"" + std::string(type) + "\"" : std::to_string(value.type)) +
            ", \"data\": " + ValueData(value) + "}";
    first = false;
  }
  items->push_back(item + "]}");
  for (const auto &child : key.subkeys)
    AppendKey(*child.second, path + "\\" + child.second->name, items);
}

std::string Joined(const std::vector<std::string> &items) {
  std::string text = "[";
  for (size_t i = 0; i < items.size(); i++) text += (i ? ",\n  " : "\n  ") + items[i];
  return text + (items.empty() ? "]" : "\n ]");
}

bool RegistryJson(std::string *json, std::string *error) {
  std::string text;
  hive::Hive registry;
  if (!ReadWholeFile(MachineFile("registry.reg"), &text) ||
      !hive::ParseHive(text, &registry, error)) {
    if (error->empty()) *error = "cannot read the machine's registry.reg";
    return false;
  }
  std::vector<std::string> items;
  for (int root = 0; root < hive::kRootCount; root++)
    for (const auto &child : registry.roots[root].subkeys)
      AppendKey(*child.second, std::string(hive::RootName(root)) + "\\" + child.second->name,
                &items);
  *json = Joined(items);
  return true;
}

std::string ServicesJson() {
  std::vector<std::string> items;
  for (const ServiceDescription &d : ListServices()) {
    items.push_back(
        "{\"name\": " + JsonText(d.name) + ", \"display_name\": " + JsonText(d.display_name) +
        ", \"type\": " + std::to_string(d.type) + ", \"start\": " + std::to_string(d.start) +
        ", \"error_control\": " + std::to_string(d.error_control) +
        ", \"group\": " + (d.has_group ? JsonText(d.group) : "null") +
        ", \"image_path\": " + JsonText(d.image_path) + ", \"image_path_type\": \"" +
        (d.image_path_type == REG_EXPAND_SZ ? "REG_EXPAND_SZ"
         : d.image_path_type == REG_SZ      ? "REG_SZ"
                                            : "none") +
        "\", \"running\": " + (d.running ? "true" : "false") +
        ", \"marked_for_deletion\": " + (d.marked_for_deletion ? "true" : "false") +
        ", \"open_handles\": " + std::to_string(d.open_handles) + "}");
  }
  return Joined(items);
}

// Every file and folder of drive C in name order: (host path, Windows
// path, whether a folder, size).
struct Entry {
  std::string host, windows;
  bool directory;
  long long size;
};

// The CRC-32 of a file's bytes, as 8 hex digits; empty when it cannot be
// read.
std::string Checksum(const std::string &host) {
  std::string bytes;
  if (!ReadWholeFile(host, &bytes)) return "";
  char digits[9];
  snprintf(digits, sizeof digits, "%08lx",
           crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size()));
  return digits;
}

std::string FilesJson(const std::vector<Entry> &entries) {
  std::vector<std::string> items;
  for (const Entry &e : entries) {
    std::string checksum = e.directory ? "" : Checksum(e.host);
    items.push_back("{\"path\": " + JsonText(e.windows) + ", \"directory\": " +
                    (e.directory ? "true" : "false") + ", \"size\": " +
                    std::to_string(e.directory ? 0 : e.size) + ", \"attributes\": \"" +
                    AttributeLetters(HostFileAttributes(e.host)) + "\"" +
                    (checksum.empty() ? "" : ", \"crc32\": \"" + checksum + "\"") + "}");
  }
  return Joined(items);
}

std::string LinksJson(const std::vector<Entry> &entries) {
  std::vector<std::string> items;
  for (const Entry &e : entries) {
    if (e.directory || e.windows.size() < 4 ||
        strcasecmp(e.windows.c_str() + e.windows.size() - 4, ".lnk") != 0)
      continue;
    std::string bytes;
    ShellLinkData link;
    if (!ReadWholeFile(e.host, &bytes) ||
        !DecodeShellLink((const uint8_t *)bytes.data(), bytes.size(), &link)) {
      items.push_back("{\"path\": " + JsonText(e.windows) +
                      ", \"error\": \"not a readable shell link\"}");
      continue;
    }
    items.push_back("{\"path\": " + JsonText(e.windows) + ", \"target\": " +
                    JsonText(link.target) + ", \"description\": " + JsonText(link.description) +
                    ", \"arguments\": " + JsonText(link.arguments) +
                    ", \"working_dir\": " + JsonText(link.working_dir) + "}");
  }
  return Joined(items);
}

std::string TranscriptJson() {
  std::string text;
  ReadWholeFile(MachineFile("transcript.log"), &text);
  std::vector<std::string> items;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // The transcript is UTF-8; a line that is not (written by an older
    // winsim) is taken as the code page's.
    std::string line = text.substr(at, end - at);
    items.push_back(IsUtf8(line) ? JsonUtf8(line) : JsonText(line));
    at = end + 1;
  }
  return Joined(items);
}

}  // namespace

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

std::string AttributeLetters(uint32_t attributes) {
  std::string letters;
  letters += (attributes & FILE_ATTRIBUTE_READONLY) ? 'R' : '-';
  letters += (attributes & FILE_ATTRIBUTE_HIDDEN) ? 'H' : '-';
  letters += (attributes & FILE_ATTRIBUTE_SYSTEM) ? 'S' : '-';
  letters += (attributes & FILE_ATTRIBUTE_ARCHIVE) ? 'A' : '-';
  return letters;
}

bool ShowJson(const std::string &what, std::string *json, std::string *error) {
  bool all = what == "all";
  std::vector<std::string> parts;
  if (all || what == "registry") {
    std::string registry;
    if (!RegistryJson(&registry, error)) return false;
    parts.push_back("\"registry\": " + registry);
  }
  if (all || what == "services") parts.push_back("\"services\": " + ServicesJson());
  std::vector<Entry> entries;
  if (all || what == "links" || what == "files") {
    // Every drive that is a folder of the machine's drives/, in letter order.
    for (char letter = 'A'; letter <= 'Z'; letter++) {
      std::string host = MachineFile("drives/") + letter;
      struct stat st;
      if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        WalkTree(host, std::string(1, letter) + ":",
                 [&](const std::string &child, const std::string &windows,
                     const struct stat &st) {
                   entries.push_back({child, windows, S_ISDIR(st.st_mode), (long long)st.st_size});
                 });
    }
  }
  if (all || what == "links") parts.push_back("\"links\": " + LinksJson(entries));
  if (all || what == "files") parts.push_back("\"files\": " + FilesJson(entries));
  if (all || what == "transcript") parts.push_back("\"transcript\": " + TranscriptJson());
  *json = "{";
  for (size_t i = 0; i < parts.size(); i++) *json += (i ? ",\n " : "") + parts[i];
  *json += "}\n";
  return true;
}

}  // namespace tool
}  // namespace winsim
