// winsim: make a simulated machine, look into it, run programs in it,
// reboot it and take screenshots of it.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/builder.h"
#include "core/machine.h"

namespace {

std::string SelfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  buffer[n] = 0;
  return buffer;
}

int Usage() {
  fprintf(stderr,
          "usage: winsim new DIR [--version MAJOR.MINOR] [--screen WxH] [--no-admin]\n");
  return 2;
}

int CommandNew(int argc, char **argv) {
  if (argc < 1) return Usage();
  winsim::MachineOptions options;
  options.rundll32 = winsim::DefaultRundll32Beside(SelfPath());
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--version") && i + 1 < argc) {
      if (sscanf(argv[++i], "%d.%d", &options.major, &options.minor) < 1) return Usage();
    } else if (!strcmp(argv[i], "--screen") && i + 1 < argc) {
      if (sscanf(argv[++i], "%dx%d", &options.screen_width, &options.screen_height) != 2)
        return Usage();
    } else if (!strcmp(argv[i], "--no-admin")) {
      options.administrator = false;
    } else {
      return Usage();
    }
  }
  std::string error;
  if (!winsim::CreateMachine(argv[0], options, &error)) {
    fprintf(stderr, "winsim new: %s\n", error.c_str());
    return 1;
  }
  printf("made a Windows NT %d.%d machine in %s\n", options.major, options.minor, argv[0]);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  std::string verb = argv[1];
  if (verb == "new") return CommandNew(argc - 2, argv + 2);
  return Usage();
}
