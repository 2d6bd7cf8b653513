// Shell link files: the binary format that the link object saves and loads,
// and the link object itself.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "winsim/shell.h"

namespace winsim {

// What a link file holds, as 8-bit texts in the machine's ANSI code page.
struct ShellLinkData {
  std::string target;         // Windows path of the target
  std::string description;
  std::string relative_path;
  std::string working_dir;
  std::string arguments;
  std::string icon_location;
  int icon_index = 0;
  int show_command = 1;  // SW_SHOWNORMAL
  WORD hotkey = 0;
  // What the target was when the link was saved; zero when it did not exist.
  DWORD file_attributes = 0;
  uint64_t creation_time = 0, access_time = 0, write_time = 0;  // FILETIME values
  DWORD file_size = 0;
};

// The file bytes: a header with the link class, a LinkInfo that carries a
// target on a drive (a fixed volume and its local base path), the texts as
// counted UTF-16 strings, and the terminal block. A target without a drive
// letter is kept as the relative path.
std::string EncodeShellLink(const ShellLinkData &link);
// Reads a link file; false when it is not one or its lengths do not fit.
bool DecodeShellLink(const uint8_t *data, size_t size, ShellLinkData *link);

// The link objects still alive, for the account of what a process left open
// (core/left_open.h): "com ShellLink#N refs R", N counting the objects made.
void ListShellLinks(std::vector<std::string> &lines);

// For the winsim tool: the target and description of the link file at a
// host path, one "Name: value" line each. False with a reason in *error.
bool DescribeShellLink(const std::string &host_path, std::string *text, std::string *error);

// A new link object (reference count 1), seen through IUnknown.
IUnknown *NewShellLink();

}  // namespace winsim
