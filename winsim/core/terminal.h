// Answers from a person at the terminal (when WINSIM_ANSWERS is not set):
// the prompt of whatever waits, one answer a line, and a word back when an
// answer does nothing.
#pragma once
#include <string>

namespace winsim {

// True when the input events come from the terminal, not from WINSIM_ANSWERS.
bool AnswersFromTerminal();

// Shows PROMPT on the terminal and reads one line; an empty line is the
// Enter key. False when there is no terminal or it gives no more input.
bool ReadTerminalEvent(const std::string &prompt, std::string *event);

// Tells the person at the terminal TEXT (why an answer did nothing, and
// what fits); nothing when the answers are not read from the terminal.
void TellTerminal(const std::string &text);

}  // namespace winsim
