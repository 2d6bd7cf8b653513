// The registry file reader on arbitrary bytes. Beyond not crashing, a file
// that parses must write out as text that parses again to the same text:
// whatever the reader accepts, the writer keeps exactly.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "registry/hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text((const char *)data, size);
  winsim::hive::Hive first;
  std::string error;
  if (!winsim::hive::ParseHive(text, &first, &error)) {
    if (error.empty()) abort();  // a refusal always says why
    return 0;
  }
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
