#include "answers.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#ifndef _WIN32
#include "core/machine.h"
#endif

namespace platform_test {

Answer Press(int id, const char *text) { return {Answer::kPressButton, id, text}; }
const Answer kEnter = {Answer::kKey, VK_RETURN, "Enter"};
const Answer kEscape = {Answer::kKey, VK_ESCAPE, "Escape"};
const Answer kTab = {Answer::kKey, VK_TAB, "Tab"};
const Answer kCloseBox = {Answer::kCloseBox, 0, "close"};

#ifdef _WIN32

namespace {

const UINT_PTR kStepTimer = 0x5150;
const UINT kStepMilliseconds = 50;
const UINT kGiveUpMilliseconds = 3000;

// The one box being answered; the tests show one box at a time.
struct Player {
  const std::vector<Answer> *answers = nullptr;
  HHOOK hook = nullptr;
  HWND box = nullptr;
  size_t next = 0;
  UINT idle = 0;
};
Player g_player;

void Play(HWND box, const Answer &answer) {
  switch (answer.kind) {
    case Answer::kPressButton: {
      HWND button = GetDlgItem(box, answer.id);
      if (button)
        PostMessageA(button, BM_CLICK, 0, 0);
      else
        Check(false, __FILE__, __LINE__,
              "the box has no button " + std::to_string(answer.id) + " to press");
      break;
    }
    case Answer::kKey: {
      // A key goes where the keyboard would send it: to the focus.
      HWND focus = GetFocus();
      HWND target = focus && (focus == box || IsChild(box, focus)) ? focus : box;
      LPARAM scan = (LPARAM)MapVirtualKeyA((UINT)answer.id, 0) << 16;
      PostMessageA(target, WM_KEYDOWN, (WPARAM)answer.id, scan | 1);
      PostMessageA(target, WM_KEYUP, (WPARAM)answer.id, scan | 1 | (LPARAM)0xC0000000u);
      break;
    }
    case Answer::kCloseBox:
      PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
  }
}

void CALLBACK Step(HWND window, UINT, UINT_PTR, DWORD) {
  if (window != g_player.box || !g_player.answers) return;
  if (g_player.next < g_player.answers->size()) {
    Play(window, (*g_player.answers)[g_player.next++]);
    return;
  }
  g_player.idle += kStepMilliseconds;
  if (g_player.idle >= kGiveUpMilliseconds) {
    KillTimer(window, kStepTimer);
    Check(false, __FILE__, __LINE__, "the box is still open after the last planned answer");
    EndDialog(window, kNoAnswer);
  }
}

LRESULT CALLBACK WatchActivation(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && g_player.answers && !g_player.box) {
    HWND window = (HWND)wparam;
    char class_name[16];
    // Message boxes and dialogs of the standard dialog class.
    if (GetClassNameA(window, class_name, sizeof class_name) &&
        strcmp(class_name, "#32770") == 0) {
      g_player.box = window;
      SetTimer(window, kStepTimer, kStepMilliseconds, Step);
    }
  }
  return CallNextHookEx(g_player.hook, code, wparam, lparam);
}

}  // namespace

AnswerPlan::AnswerPlan(std::initializer_list<Answer> answers) : answers_(answers) {
  g_player = Player();
  g_player.answers = &answers_;
  g_player.hook = SetWindowsHookExA(WH_CBT, WatchActivation, nullptr, GetCurrentThreadId());
  if (!g_player.hook) Check(false, __FILE__, __LINE__, "the CBT hook was not set");
}

AnswerPlan::~AnswerPlan() {
  if (g_player.hook) UnhookWindowsHookEx(g_player.hook);
  g_player = Player();
}

int AnswerPlan::Used() const { return (int)g_player.next; }

#else  // winsim

namespace {

std::string Transcript() {
  std::string text;
  winsim::ReadWholeFile(winsim::MachineFile("transcript.log"), &text);
  return text;
}

}  // namespace

AnswerPlan::AnswerPlan(std::initializer_list<Answer> answers) : answers_(answers) {
  std::string events;
  for (const Answer &answer : answers_) events += (events.empty() ? "" : ",") + std::string(answer.text);
  setenv("WINSIM_ANSWERS", events.c_str(), 1);
  winsim::ResetInput();
  transcript_start_ = Transcript().size();
}

AnswerPlan::~AnswerPlan() {
  unsetenv("WINSIM_ANSWERS");
  winsim::ResetInput();
}

// Every event taken is noted in the transcript as "input: ...".
int AnswerPlan::Used() const {
  std::string text = Transcript().substr(transcript_start_);
  int used = 0;
  for (size_t at = 0; (at = text.find("input: ", at)) != std::string::npos; at++) {
    if (at == 0 || text[at - 1] == '\n') used++;
  }
  return used;
}

#endif

}  // namespace platform_test
