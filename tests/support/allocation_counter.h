// Counts the heap allocations a piece of code makes. The program that links
// allocation_counter.cpp has its operator new (and, where no sanitizer
// runtime owns them, malloc, calloc and realloc) go through the count.
#pragma once

namespace testsupport {

// Starts a new count; every allocation on any thread counts until the stop.
void StartCountingAllocations();
// Stops counting and gives the number of allocations seen since the start.
long StopCountingAllocations();
// Whether malloc and its kin are counted as well as operator new.
bool CountsMalloc();

}  // namespace testsupport
