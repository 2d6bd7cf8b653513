// winsim's own mark for a function on the path that an idle repaint or a
// polling wait runs a hundred times a second, or that every file copy runs
// between its system calls. The compiler places these together, so that the
// path, woken from a sleep or a system call with cold caches, touches few
// pages of code. For winsim's sources only: the program never sees it.
#pragma once

#define WINSIM_HOT __attribute__((hot))
