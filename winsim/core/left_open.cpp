// What a process left open at its end, written when the run asks for it:
// the fault sweep reads it to tell a handle or object that a failure path
// forgot to close or release.
#include "core/left_open.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace winsim {

namespace {

std::string g_left_open_file;

}  // namespace

std::string HandleText(unsigned long long value) {
  char text[24];
  snprintf(text, sizeof text, "%08llx", value);
  return text;
}

void TakeLeftOpenRequest() {
  const char *file = getenv("WINSIM_LEFT_OPEN");
  if (!file || !*file) return;
  g_left_open_file = file;
  unsetenv("WINSIM_LEFT_OPEN");
}

void WriteLeftOpen() {
  if (g_left_open_file.empty()) return;
  std::vector<std::string> lines;
  ListKernelHandles(lines);
  ListRegistryKeys(lines);
  ListServiceHandles(lines);
  ListGdiObjects(lines);
  ListComObjects(lines);
  FILE *out = fopen(g_left_open_file.c_str(), "w");
  g_left_open_file.clear();
  if (!out) return;
  for (const std::string &line : lines) fprintf(out, "%s\n", line.c_str());
  fclose(out);
}

}  // namespace winsim
