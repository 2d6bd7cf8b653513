// setup-picture-check FILE: whether the setup program draws FILE as its
// background picture. The file is loaded by the program's own loader
// (src/background/bitmap.cpp) on a fresh simulated machine of its own, made
// in a temporary directory and removed again, so that the answer is the
// program's and not a second reading of the bitmap rules.
//
// Prints "drawn: WIDTH x HEIGHT pixels" with exit status 0, "refused" with
// 1; 2 for a wrong call or a machine that cannot be made.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "background/background.h"
#include "core/builder.h"
#include "core/machine.h"
#include "files/put.h"

namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: setup-picture-check FILE.bmp\n");
    return 2;
  }
  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/picture-check.XXXXXX";
  if (!mkdtemp(&dir[0])) {
    perror("setup-picture-check: mkdtemp");
    return 2;
  }
  int status = 2;
  std::string error;
  winsim::MachineOptions options;
  if (!winsim::CreateMachine(dir, options, &error)) {
    fprintf(stderr, "setup-picture-check: no machine: %s\n", error.c_str());
  } else {
    winsim::SetMachineDir(dir);
    winsim::PutCount count;
    if (!winsim::PutHostPath(argv[1], "C:\\setup.bmp", &count, &error)) {
      fprintf(stderr, "setup-picture-check: %s\n", error.c_str());
    } else if (LoadBackgroundBitmap("C:\\setup.bmp")) {
      printf("drawn: %ld x %lu pixels\n", (long)BackgroundPicture.Width,
             (unsigned long)BackgroundPicture.Height);
      status = 0;
    } else {
      printf("refused\n");
      status = 1;
    }
    winsim::SetMachineDir("");
  }
  nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return status;
}
