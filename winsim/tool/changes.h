// 'winsim changes BEFORE.json AFTER.json': what changed on a machine
// between two of its states, as 'winsim show DIR --json' gives them (a Wine
// prefix's state, read in the same shape, compares alike). The rehearsal's
// report and the host tests both take their account of a run from here.
#pragma once
#include <string>
#include <vector>

namespace winsim {
namespace tool {

// One thing added, removed or changed. PART is "registry", "services",
// "shell links" or "files"; WHERE the registry key, service name or
// Windows path it belongs to; LINE how the report shows it:
//   + ITEM = WHAT         added (" = WHAT" left out when there is nothing to say)
//   - ITEM                removed
//   ~ ITEM: WAS -> IS     changed
// A registry value's ITEM is 'KEY  "NAME"' ('KEY  @' for the default value),
// a file's WHAT its size or "folder"; a file whose bytes changed but not
// its size shows ", other content" after its size (a readable shell link's
// bytes are not compared: they hold its target's times; the link's target,
// arguments and description compare in "shell links").
struct Change {
  std::string part, where, line;
};

// The changes from BEFORE to AFTER (texts of JSON), part by part in the
// order above and each part's items in name order. The transcript is no
// part of them. False with a message in *error when either is no state.
bool MachineChanges(const std::string &before, const std::string &after,
                    std::vector<Change> *changes, std::string *error);

// CHANGES as one JSON object: {PART: [LINE, ...]} for each part with any.
std::string ChangesJson(const std::vector<Change> &changes);

}  // namespace tool
}  // namespace winsim
