// The account of what a process left open at its end: every handle and
// object still held, by group, one line each. Each area that hands out
// handles or objects lists its own; core/left_open.cpp puts them together.
#pragma once
#include <string>
#include <vector>

namespace winsim {

// Whether the account is asked for (WINSIM_LEFT_OPEN=FILE, taken out of the
// environment at start-up, so that a program this one starts does not
// write it) and writing it into that host file, once, at the end.
void TakeLeftOpenRequest();
void WriteLeftOpen();

// The lines of each area: "GROUP VALUE [what]", VALUE as the call trace
// writes a handle (hexadecimal, at least 8 digits).
void ListKernelHandles(std::vector<std::string> &lines);   // file, process, thread
void ListRegistryKeys(std::vector<std::string> &lines);    // key
void ListServiceHandles(std::vector<std::string> &lines);  // sc
void ListGdiObjects(std::vector<std::string> &lines);      // font, brush, dc
void ListComObjects(std::vector<std::string> &lines);      // com, coinit

std::string HandleText(unsigned long long value);

}  // namespace winsim
