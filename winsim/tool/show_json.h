// 'winsim show DIR --json': what the machine holds, as one JSON object for
// programs to read (the rehearsal's report is made from it).
#pragma once
#include <stdint.h>
#include <sys/stat.h>

#include <functional>
#include <string>

namespace winsim {
namespace tool {

// The object for the parts WHAT names ("all", or one of registry, services,
// links, files, transcript) of the machine the process points at. Every
// text of the machine is in its ANSI code page (Windows-1252) and comes out
// as UTF-8. Keys:
//   registry:   [{"key": FULL NAME, "values": [{"name", "type", "data"}]}],
//               data a string for REG_SZ and REG_EXPAND_SZ (without the
//               terminating zero), a number for REG_DWORD, a list of
//               strings for REG_MULTI_SZ, else the bytes as hex digits
//   services:   [{"name", "display_name", "type", "start", "error_control",
//               "group" (null when none), "image_path", "image_path_type",
//               "running", "marked_for_deletion", "open_handles"}]
//   links:      [{"path", "target", "description", "arguments",
//               "working_dir"}] or {"path", "error"} for a broken one
//   files:      [{"path", "directory", "size", "attributes", "crc32"}] of
//               every drive in the machine's drives/ folder; "crc32", the
//               CRC-32 of a file's bytes as 8 hex digits, only for a file
//   transcript: [LINE, ...] of transcript.log
// False with a message in *error when the registry file cannot be read.
bool ShowJson(const std::string &what, std::string *json, std::string *error);

// TEXT, bytes of Windows-1252, as a JSON string literal in UTF-8.
std::string JsonText(const std::string &text);

// Calls VISIT for every file and folder under a host directory, in name
// order, with its host path, its Windows path and its host status (of the
// entry itself: a link is not followed).
void WalkTree(const std::string &host, const std::string &windows,
              const std::function<void(const std::string &, const std::string &,
                                       const struct stat &)> &visit);

// A file's attributes as the letters R, H, S and A, '-' for each not set.
std::string AttributeLetters(uint32_t attributes);

}  // namespace tool
}  // namespace winsim
