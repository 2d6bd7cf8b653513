/*
 * Talks to the person through /dev/tty, opened afresh for each prompt or message, so redirected
 * standard input and output play no part.
 */
#include "core/terminal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace winsim {

// A variable set to an empty value still counts as set.
bool AnswersFromTerminal() { return getenv("WINSIM_ANSWERS") == nullptr; }

bool ReadTerminalEvent(const std::string &prompt, std::string *event) {
  FILE *tty = fopen("/dev/tty", "r+");
  if (!tty) return false;
  fprintf(tty, "%s\n> ", prompt.c_str());
  fflush(tty);
  std::string line;
  int c;
  while ((c = fgetc(tty)) != EOF && c != '\n') line += (char)c;
  // Text ended by end of input, without a newline, is still an answer.
  bool ok = c == '\n' || !line.empty();
  fclose(tty);
  if (!ok) return false;
  // Outer blanks go: "  F3 " gives "F3", and blanks alone give "Enter".
  size_t start = line.find_first_not_of(" \t\r");
  size_t end = line.find_last_not_of(" \t\r");
  *event = start == std::string::npos ? "Enter" : line.substr(start, end - start + 1);
  return true;
}

void TellTerminal(const std::string &text) {
  if (!AnswersFromTerminal()) return;
  FILE *tty = fopen("/dev/tty", "w");
  // Without a terminal the text is dropped silently.
  if (!tty) return;
  fprintf(tty, "%s\n", text.c_str());
  fclose(tty);
}

}  // namespace winsim
