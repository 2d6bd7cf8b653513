// Windows paths on the simulated machine, for every area that touches files.
#pragma once
#include <string>

#include "winsim/types.h"

namespace winsim {

// Maps a Windows path (absolute, drive-relative or relative to the current
// directory; "\" or "/" separators) to its host path. Existing components are
// matched without regard to case; a component that does not exist is kept as
// written. Drive C is DIR/drives/C; a drive listed in machine.ini [drives]
// maps to the host directory given there, as does any letter with a folder
// in DIR/drives; no other letter exists. The machine is contained: "..",
// links and the current directory never lead outside the drive named. Fails
// with the Windows error code in *error: ERROR_PATH_NOT_FOUND for an empty
// name, a drive the machine lacks, no current directory, or a directory that
// the host's links put outside the drive; ERROR_FILE_NOT_FOUND for a name
// that is a link leading out of the drive or nowhere; ERROR_INVALID_NAME
// for a character no name may hold; ERROR_FILENAME_EXCED_RANGE for a name or
// full path of MAX_PATH characters or more; ERROR_BAD_NETPATH (53) for a
// network name. Missing directories on the way are not an error here: the
// callers tell them apart.
bool WindowsToHost(const char *windows_path, std::string *host_path, DWORD *error);

// The Windows form of a host path inside a drive of the machine, with that
// drive's letter; empty for a host path outside every drive (it has no
// Windows name). Used for the current directory.
std::string HostToWindows(const std::string &host_path);

// The full Windows path of WINDOWS_PATH, resolved against the current
// directory, with "." and ".." taken out and separators made single "\".
bool FullWindowsPath(const char *windows_path, std::string *full, DWORD *error);

// The attributes winsim keeps for a host file (FILE_ATTRIBUTE_*), or
// INVALID_FILE_ATTRIBUTES when nothing exists there.
DWORD HostFileAttributes(const std::string &host_path);

// Sets the attributes kept for an existing host file (FILE_ATTRIBUTE_* of
// read-only, hidden, system and archive; the others are ignored), for areas
// that make files of their own. False when nothing exists there.
bool SetHostFileAttributes(const std::string &host_path, DWORD attributes);

}  // namespace winsim
