// Answers for the message boxes and dialogs a test opens, stated once for
// both implementations:
//
//   AnswerPlan plan({kTab, kEnter});
//   INT_PTR result = DialogBoxParamA(...);
//   CHECK_EQ(plan.Used(), 2);
//
// On Windows (Wine) a CBT hook of the thread sees the box or dialog being
// activated and plays the answers into it, one every 50 ms, as a person at
// the keyboard would: keys go to the control that has the focus, a button
// is pressed with BM_CLICK, the close box is WM_SYSCOMMAND SC_CLOSE. On
// winsim the same answers become the machine's input events
// (WINSIM_ANSWERS).
#pragma once

#include <initializer_list>
#include <vector>

#include "support.h"

namespace platform_test {

struct Answer {
  enum Kind { kPressButton, kKey, kCloseBox } kind;
  int id;            // kPressButton: the button's id; kKey: the virtual key
  const char *text;  // the event winsim takes: the button's text or the key's name
};

// Presses the button with ID, whose text is TEXT ("Yes", "Uninstall").
Answer Press(int id, const char *text);
extern const Answer kEnter;
extern const Answer kEscape;
extern const Answer kTab;
extern const Answer kCloseBox;

// The answers for the one box or dialog that the thread shows next. A box
// that is still open after the last answer is ended after a few seconds with
// kNoAnswer, and the test fails, so that no test waits for ever; winsim ends
// the run itself when its input events run out.
class AnswerPlan {
 public:
  AnswerPlan(std::initializer_list<Answer> answers);
  ~AnswerPlan();
  AnswerPlan(const AnswerPlan &) = delete;
  AnswerPlan &operator=(const AnswerPlan &) = delete;

  // How many of the answers were taken before the box or dialog ended.
  int Used() const;

 private:
  std::vector<Answer> answers_;
  size_t transcript_start_ = 0;  // winsim: where this plan's input lines start
};

const INT_PTR kNoAnswer = 0x7A5B;

}  // namespace platform_test
