// The state file: what the machine keeps outside the registry, as
// "key=value" lines, each change written whole under the state's lock.
#include <map>
#include <string>

#include "core/machine.h"

namespace winsim {

namespace {

std::map<std::string, std::string> ParseState(const std::string &content) {
  std::map<std::string, std::string> state;
  for (const std::string &line : SplitLines(content)) {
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
  return WriteStore(MachineFile("state"), content);
}

DWORD StateSet(const std::string &key, const std::string &value) {
  return StateUpdate([&](std::map<std::string, std::string> &state) {
    if (value.empty())
      state.erase(key);
    else
      state[key] = value;
  });
}

}  // namespace winsim
