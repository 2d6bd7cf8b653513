// The registry file reader on arbitrary bytes. Beyond not crashing, a file
// that parses must write out as text that parses again to the same text:
// whatever the reader accepts, the writer keeps exactly.
//
// Every input is read, so the reader's depth limit is reached. Only trees
// at most kRoundTripDepth keys deep are written and read back: the writer
// and the reader treat a key alike at every depth, while a chain's text
// grows with the square of its depth (each section names the whole path),
// so chains hundreds deep spent most of a run on writing one long path
// again and again. The corpus holds a chain at the limit for the reader.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "registry/hive.h"

namespace {

const size_t kRoundTripDepth = 32;

size_t Depth(const winsim::hive::Key &key) {
  size_t deepest = 0;
  for (const auto &child : key.subkeys) {
    size_t depth = 1 + Depth(*child.second);
    if (depth > deepest) deepest = depth;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text((const char *)data, size);
  winsim::hive::Hive first;
  std::string error;
  if (!winsim::hive::ParseHive(text, &first, &error)) {
    if (error.empty()) abort();  // a refusal always says why
    return 0;
  }
  for (const winsim::hive::Key &root : first.roots)
    if (Depth(root) > kRoundTripDepth) return 0;
  std::string written = winsim::hive::FormatHive(first);
  winsim::hive::Hive second;
  if (!winsim::hive::ParseHive(written, &second, &error)) {
    fprintf(stderr, "written text does not parse: %s\n%s\n", error.c_str(), written.c_str());
    abort();
  }
  if (winsim::hive::FormatHive(second) != written) {
    fprintf(stderr, "written text changes when read again:\n%s\n", written.c_str());
    abort();
  }
  return 0;
}
