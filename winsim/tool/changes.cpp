// 'winsim changes': two states of a machine set side by side.
#include "tool/changes.h"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace winsim {
namespace tool {

namespace {

using nlohmann::json;

// What an item of a state is: what the report says of it, and what is
// compared besides (a file's checksum, where the state gives one).
struct Item {
  std::string where, what, content;
};
typedef std::map<std::string, Item> Items;  // by the item's name
const char *const kParts[] = {"registry", "services", "shell links", "files"};

// A field as JSON writes it, lists with ", " between their items.
std::string Written(const json &value) {
  if (!value.is_array()) return value.dump();
  std::string text = "[";
  for (size_t i = 0; i < value.size(); i++) text += (i ? ", " : "") + Written(value[i]);
  return text + "]";
}

// A service's run state; a state read from outside a running system (a
// Wine prefix's files) may not know it.
std::string RunState(const json &running) {
  if (running.is_null()) return "run state unknown";
  return running.get<bool>() ? "running" : "stopped";
}

// A text field as it is; any other as JSON writes it.
std::string Plain(const json &value) {
  return value.is_string() ? value.get<std::string>() : Written(value);
}

std::string ValueText(const json &value) {
  const json &data = value.at("data");
  std::string type = Plain(value.at("type"));
  if (data.is_string() && (type == "REG_SZ" || type == "REG_EXPAND_SZ"))
    return type + " \"" + data.get<std::string>() + "\"";
  return type + " " + Written(data);
}

const json &List(const json &state, const char *name) {
  static const json none = json::array();
  auto found = state.find(name);
  return found == state.end() ? none : *found;
}

// The state's items, part by part.
void ReadItems(const json &state, std::map<std::string, Items> *parts) {
  Items &registry = (*parts)["registry"];
  for (const json &key : List(state, "registry")) {
    std::string path = key.at("key").get<std::string>();
    registry[path] = {path, "", ""};
    for (const json &value : key.at("values")) {
      std::string name = value.at("name").get<std::string>();
      registry[path + "  " + (name.empty() ? "@" : "\"" + name + "\"")] = {path, ValueText(value),
                                                                         ""};
    }
  }
  for (const json &service : List(state, "services")) {
    std::string name = service.at("name").get<std::string>();
    (*parts)["services"][name] = {
        name,
        "display name \"" + Plain(service.at("display_name")) + "\", type " +
            Plain(service.at("type")) + ", start " + Plain(service.at("start")) + ", group " +
            Written(service.at("group")) + ", image " + Plain(service.at("image_path")) + ", " +
            RunState(service.at("running")) +
            (service.at("marked_for_deletion") == true ? ", marked for deletion" : ""),
        ""};
  }
  std::set<std::string> readable_links;
  for (const json &link : List(state, "links")) {
    std::string path = link.at("path").get<std::string>();
    std::string what;
    if (link.contains("error")) {
      what = "not readable: " + Plain(link.at("error"));
    } else {
      readable_links.insert(path);
      std::string arguments = Plain(link.at("arguments"));
      what = "target " + Plain(link.at("target")) + (arguments.empty() ? "" : " " + arguments) +
             ", description \"" + Plain(link.at("description")) + "\"";
    }
    (*parts)["shell links"][path] = {path, what, ""};
  }
  for (const json &file : List(state, "files")) {
    std::string path = file.at("path").get<std::string>();
    bool folder = file.at("directory").get<bool>();
    // A shell link's bytes also hold the times of its target, which change
    // whenever the target is written or read; what the link is compares in
    // its own part.
    bool compared = file.contains("crc32") && !readable_links.count(path);
    (*parts)["files"][path] = {path, folder ? "folder" : Written(file.at("size")) + " bytes",
                               compared ? Plain(file.at("crc32")) : ""};
  }
}

}  // namespace

bool MachineChanges(const std::string &before, const std::string &after,
                    std::vector<Change> *changes, std::string *error) {
  std::map<std::string, Items> was, is;
  try {
    ReadItems(json::parse(before), &was);
    ReadItems(json::parse(after), &is);
  } catch (const json::exception &e) {
    *error = std::string("not a machine's state: ") + e.what();
    return false;
  }
  changes->clear();
  for (const char *part : kParts) {
    const Items &b = was[part], &a = is[part];
    auto old = b.begin(), now = a.begin();
    while (old != b.end() || now != a.end()) {
      if (now != a.end() && (old == b.end() || now->first < old->first)) {
        const Item &item = now->second;
        changes->push_back(
            {part, item.where, "+ " + now->first + (item.what.empty() ? "" : " = " + item.what)});
        ++now;
      } else if (now == a.end() || old->first < now->first) {
        changes->push_back({part, old->second.where, "- " + old->first});
        ++old;
      } else {
        const Item &x = old->second, &y = now->second;
        bool other_content = !x.content.empty() && !y.content.empty() && x.content != y.content;
        if (x.what != y.what || other_content)
          changes->push_back({part, y.where,
                              "~ " + now->first + ": " + x.what + " -> " + y.what +
                                  (x.what == y.what ? ", other content" : "")});
        ++old;
        ++now;
      }
    }
  }
  return true;
}

std::string ChangesJson(const std::vector<Change> &changes) {
  std::string text = "{";
  for (const char *part : kParts) {
    json lines = json::array();
    for (const Change &change : changes)
      if (change.part == part) lines.push_back(change.line);
    if (lines.empty()) continue;
    text += std::string(text.size() > 1 ? ",\n " : "") + json(part).dump() + ": " + lines.dump();
  }
  return text + "}\n";
}

}  // namespace tool
}  // namespace winsim
