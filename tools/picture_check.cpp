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

namespace {

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

bool CopyHostFile(const char *from, const std::string &to) {
  FILE *in = fopen(from, "rb");
  if (!in) return false;
  FILE *out = fopen(to.c_str(), "wb");
  bool ok = out != nullptr;
  char buffer[65536];
  size_t n;
  while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, n, out) == n;
  ok = ok && !ferror(in);
  fclose(in);
  if (out && fclose(out) != 0) ok = false;
  return ok;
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
  } else if (!CopyHostFile(argv[1], dir + "/drives/C/setup.bmp")) {
    fprintf(stderr, "setup-picture-check: cannot read %s\n", argv[1]);
  } else {
    winsim::SetMachineDir(dir);
    if (LoadBackgroundBitmap("C:\\setup.bmp")) {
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
