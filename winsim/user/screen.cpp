// The screen: the desktop, then each top-level window from the bottom up,
// drawn with NT 4.0's frames, captions and controls. Program windows show
// their surfaces; dialogs and message boxes are drawn here from their
// controls.
#include "user/screen.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "user/user_internal.h"

namespace winsim {
namespace user {

namespace {

const int kCaptionBar = kCaption - 1;  // the line under the bar is the frame's face

bool Clip(RECT *r, const RECT &limit) {
  r->left = std::max(r->left, limit.left);
  r->top = std::max(r->top, limit.top);
  r->right = std::min(r->right, limit.right);
  r->bottom = std::min(r->bottom, limit.bottom);
  return r->left < r->right && r->top < r->bottom;
}

// Drawing on the screen surface, limited to a rectangle.
struct Painter {
  Surface *s;
  RECT limit;
  Region region;  // LIMIT as a region, for the text calls

  Painter(Surface *surface, const RECT &l) : s(surface) { SetLimit(l); }
  void SetLimit(const RECT &l) {
    limit = l;
    RECT screen = {0, 0, s->width, s->height};
    Clip(&limit, screen);
    region.Clear();
    region.Add(limit);
  }

  void Fill(RECT r, uint32_t color) {
    if (!Clip(&r, limit)) return;
    for (LONG y = r.top; y < r.bottom; y++) {
      uint32_t *row = &s->pixels[(size_t)y * (size_t)s->width];
      std::fill(row + r.left, row + r.right, color);
    }
  }
  void Dot(int x, int y, uint32_t color) { Fill({x, y, x + 1, y + 1}, color); }
  void HLine(int x0, int x1, int y, uint32_t color) { Fill({x0, y, x1, y + 1}, color); }
  void VLine(int x, int y0, int y1, uint32_t color) { Fill({x, y0, x + 1, y1}, color); }
  // A one-pixel edge: TL on the top and left, BR on the bottom and right.
  void Edge(const RECT &r, uint32_t tl, uint32_t br) {
    HLine(r.left, r.right - 1, r.top, tl);
    VLine(r.left, r.top, r.bottom - 1, tl);
    HLine(r.left, r.right, r.bottom - 1, br);
    VLine(r.right - 1, r.top, r.bottom, br);
  }
  // Raised: the 3D look of frames and buttons.
  void Raised(const RECT &r, uint32_t outer_tl, uint32_t outer_br, uint32_t inner_tl,
              uint32_t inner_br) {
    Edge(r, outer_tl, outer_br);
    Edge({r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, inner_tl, inner_br);
  }
  int Text(int x, int y, const std::string &text, int height, bool bold, uint32_t color) {
    return DrawSystemText(s, &region, x, y, text.c_str(), height, bold, color);
  }
  // An icon image scaled to SIZE x SIZE, transparent where its alpha is 0.
  void Icon(const IconImage &image, int x, int y, int size) {
    if (image.width <= 0 || image.height <= 0) return;
    for (int dy = 0; dy < size; dy++) {
      int py = y + dy;
      if (py < limit.top || py >= limit.bottom) continue;
      int sy = dy * image.height / size;
      for (int dx = 0; dx < size; dx++) {
        int px = x + dx;
        if (px < limit.left || px >= limit.right) continue;
        uint32_t p = image.pixels[(size_t)sy * (size_t)image.width + (size_t)(dx * image.width / size)];
        if ((p >> 24) == 0) continue;
        s->pixels[(size_t)py * (size_t)s->width + (size_t)px] = p & 0xFFFFFF;
      }
    }
  }
  // The dotted focus rectangle.
  void Focus(const RECT &r) {
    for (int x = r.left; x < r.right; x += 2) {
      Dot(x, r.top, kWindowText);
      Dot(x, r.bottom - 1, kWindowText);
    }
    for (int y = r.top; y < r.bottom; y += 2) {
      Dot(r.left, y, kWindowText);
      Dot(r.right - 1, y, kWindowText);
    }
  }
};

int Measure(const std::string &text, int height, bool bold = false) {
  return DrawSystemText(nullptr, nullptr, 0, 0, text.c_str(), height, bold, 0);
}

// A caption button (close, maximise, minimise) with its glyph.
enum class Glyph { Close, Maximize, Minimize };

void CaptionButton(Painter &p, const RECT &r, Glyph glyph, bool enabled) {
  p.Fill(r, kFace);
  p.Raised(r, kHighlight, kDarkShadow, kFace, kShadow);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  auto draw = [&](int dx, int dy, uint32_t color) {
    switch (glyph) {
      case Glyph::Close:
        for (int i = -3; i <= 3; i++) {
          for (int t = 0; t < 2; t++) {
            p.Dot(cx - 4 + (i + 3) + t + dx, cy - 3 + (i + 3) + dy, color);
            p.Dot(cx + 3 - (i + 3) - t + dx + 1, cy - 3 + (i + 3) + dy, color);
          }
        }
        break;
      case Glyph::Maximize:
        p.Fill({cx - 5 + dx, cy - 4 + dy, cx + 4 + dx, cy - 2 + dy}, color);
        p.Edge({cx - 5 + dx, cy - 4 + dy, cx + 4 + dx, cy + 4 + dy}, color, color);
        break;
      case Glyph::Minimize:
        p.Fill({cx - 4 + dx, cy + 2 + dy, cx + 2 + dx, cy + 4 + dy}, color);
        break;
    }
  };
  if (enabled) {
    draw(0, 0, kWindowText);
  } else {
    draw(1, 1, kHighlight);
    draw(0, 0, kGrayText);
  }
}

bool CloseBoxEnabled(const Window &w) {
  if (!w.dialog || !w.dialog->message_box) return true;
  UINT buttons = w.dialog->box_type & 0xF;
  // A box without a Cancel button has its close box disabled, but for the
  // single OK button.
  return buttons == MB_OK || buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL ||
         buttons == MB_RETRYCANCEL;
}

void DrawFrame(Painter &p, const Window &w, bool active) {
  RECT r = WindowOnScreen(w);
  RECT in;
  NonClientInsets(w.style, w.ex_style, (w.style & WS_CHILD) != 0, &in);
  int frame = (int)in.left;
  if (frame >= 2) {
    p.Fill(r, kFace);
    p.Raised(r, kFace, kDarkShadow, kHighlight, kShadow);
  } else if (frame == 1) {
    p.Edge(r, kWindowText, kWindowText);
  }
  if ((w.style & WS_CAPTION) != WS_CAPTION) return;
  RECT bar = {r.left + frame, r.top + frame, r.right - frame, r.top + frame + kCaptionBar};
  p.Fill(bar, active ? kActiveCaption : kInactiveCaption);
  p.HLine(bar.left, bar.right, bar.bottom, kFace);
  int text_left = bar.left + 2;
  // The small class icon stands for the system menu of an ordinary window.
  bool dialog_frame = (w.ex_style & WS_EX_DLGMODALFRAME) || w.kind == Kind::Dialog;
  if ((w.style & WS_SYSMENU) && !dialog_frame && w.window_class) {
    HICON small = w.window_class->small_icon ? w.window_class->small_icon : w.window_class->icon;
    const IconData *icon = small ? IconFromHandle(small) : nullptr;
    const IconImage *image = icon ? icon->Best(kSmallIcon) : nullptr;
    if (image) p.Icon(*image, bar.left + 1, bar.top + 1, kSmallIcon);
    text_left = bar.left + 2 + kSmallIcon + 2;
  }
  int buttons_left = bar.right;
  if (w.style & WS_SYSMENU) {
    RECT close = {bar.right - 2 - 16, bar.top + 2, bar.right - 2, bar.top + 2 + 14};
    CaptionButton(p, close, Glyph::Close, CloseBoxEnabled(w));
    buttons_left = close.left;
    if (!dialog_frame && (w.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) {
      RECT max = {close.left - 2 - 16, close.top, close.left - 2, close.bottom};
      RECT min = {max.left - 16, close.top, max.left, close.bottom};
      CaptionButton(p, max, Glyph::Maximize, (w.style & WS_MAXIMIZEBOX) != 0);
      CaptionButton(p, min, Glyph::Minimize, (w.style & WS_MINIMIZEBOX) != 0);
      buttons_left = min.left;
    }
  }
  RECT saved = p.limit;
  RECT title_area = {text_left, bar.top, buttons_left - 2, bar.bottom};
  if (Clip(&title_area, saved)) {
    p.SetLimit(title_area);
    p.Text(text_left, bar.top + (kCaptionBar - 13) / 2, w.title, 13, true,
           active ? kCaptionText : kInactiveCaptionText);
    p.SetLimit(saved);
  }
}

void DrawProgramClient(Painter &p, const Window &w) {
  RECT c = ClientOnScreen(w);
  RECT visible = c;
  if (!Clip(&visible, p.limit)) return;
  for (LONG y = visible.top; y < visible.bottom; y++) {
    LONG sy = y - c.top;
    if (sy >= w.surface.height) break;
    LONG x0 = visible.left, x1 = std::min<LONG>(visible.right, c.left + w.surface.width);
    if (x1 <= x0) continue;
    const uint32_t *from = &w.surface.pixels[(size_t)sy * (size_t)w.surface.width + (size_t)(x0 - c.left)];
    std::copy(from, from + (x1 - x0), &p.s->pixels[(size_t)y * (size_t)p.s->width + (size_t)x0]);
  }
}

// Text with its mnemonic underlined, disabled text embossed.
void ControlText(Painter &p, int x, int y, const std::string &text, int height, bool enabled,
                 bool prefix) {
  int mark = -1;
  std::string shown = prefix ? WithoutMnemonics(text, &mark) : text;
  auto draw = [&](int dx, int dy, uint32_t color) {
    p.Text(x + dx, y + dy, shown, height, false, color);
    if (mark >= 0) {
      int before = Measure(shown.substr(0, (size_t)mark), height);
      int width = Measure(shown.substr((size_t)mark, 1), height);
      p.HLine(x + dx + before, x + dx + before + width, y + dy + height - 1, color);
    }
  };
  if (enabled) {
    draw(0, 0, kWindowText);
  } else {
    draw(1, 1, kHighlight);
    draw(0, 0, kGrayText);
  }
}

void DrawControl(Painter &p, const Window &c, const DialogInfo &dialog, HWND focus) {
  RECT r = WindowOnScreen(c);
  bool enabled = !(c.style & WS_DISABLED);
  int h = dialog.font_height;
  RECT saved = p.limit;
  RECT area = r;
  if (!Clip(&area, saved)) return;
  p.SetLimit(area);
  if (c.kind == Kind::Button && (c.style & 0xF) == BS_GROUPBOX) {
    int top = (int)r.top + h / 2;
    p.SetLimit(saved);
    Painter q(p.s, area);
    q.Edge({r.left, top, r.right - 1, r.bottom - 1}, kShadow, kShadow);
    q.Edge({r.left + 1, top + 1, r.right, r.bottom}, kHighlight, kHighlight);
    if (!c.title.empty()) {
      std::string shown = WithoutMnemonics(c.title);
      int width = Measure(shown, h);
      q.Fill({r.left + 8, r.top, r.left + 8 + width + 4, r.top + h}, kFace);
      ControlText(q, (int)r.left + 10, (int)r.top, c.title, h, enabled, true);
    }
  } else if (c.kind == Kind::Button) {
    bool focused = c.handle == focus;
    bool is_default = focused || (c.style & 0xF) == BS_DEFPUSHBUTTON;
    RECT face = r;
    p.Fill(r, kFace);
    if (is_default) {
      p.Edge(r, kWindowText, kWindowText);
      face = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    p.Raised(face, kHighlight, kDarkShadow, kFace, kShadow);
    std::string shown = WithoutMnemonics(c.title);
    int width = Measure(shown, h);
    int x = (int)(face.left + face.right - width) / 2;
    int y = (int)(face.top + face.bottom - h) / 2;
    ControlText(p, x, y, c.title, h, enabled, true);
    if (focused) p.Focus({face.left + 3, face.top + 3, face.right - 3, face.bottom - 3});
  } else if (c.kind == Kind::Static) {
    DWORD type = c.style & 0x1F;
    if (type == SS_ICON) {
      const IconImage *image = c.icon ? c.icon->Best(kIcon) : nullptr;
      if (image) p.Icon(*image, (int)r.left, (int)r.top, kIcon);
    } else {
      bool prefix = !(c.style & 0x80);  // SS_NOPREFIX
      std::string text = prefix ? WithoutMnemonics(c.title) : c.title;
      std::vector<std::string> lines = TextLines(text, (int)(r.right - r.left), h);
      int y = (int)r.top;
      for (const std::string &line : lines) {
        int x = (int)r.left;
        int width = Measure(line, h);
        if (type == 1) x = (int)(r.left + r.right - width) / 2;  // SS_CENTER
        if (type == 2) x = (int)r.right - width;                  // SS_RIGHT
        ControlText(p, x, y, line, h, enabled, false);
        y += h;
      }
    }
  }
  p.SetLimit(saved);
}

void DrawDialogClient(Painter &p, const Window &w) {
  RECT c = ClientOnScreen(w);
  p.Fill(c, kFace);
  RECT saved = p.limit;
  RECT area = c;
  if (!Clip(&area, saved)) return;
  p.SetLimit(area);
  HWND focus = w.queue ? w.queue->focus : nullptr;
  for (HWND h : w.children) {
    Window *child = Find(h);
    if (child && (child->style & WS_VISIBLE)) DrawControl(p, *child, *w.dialog, focus);
  }
  p.SetLimit(saved);
}

}  // namespace

std::vector<std::string> TextLines(const std::string &text, int width, int height) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!para.empty() && para.back() == '\r') para.pop_back();
    if (width <= 0 || Measure(para, height) <= width) {
      lines.push_back(para);
    } else {
      // Greedy: as many words on a line as fit; a word wider than the
      // line stands alone.
      std::string line;
      size_t pos = 0;
      while (pos < para.size()) {
        size_t space = para.find(' ', pos);
        std::string word = para.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        std::string candidate = line.empty() ? word : line + " " + word;
        if (!line.empty() && Measure(candidate, height) > width) {
          lines.push_back(line);
          line = word;
        } else {
          line = candidate;
        }
        if (space == std::string::npos) break;
        pos = space + 1;
      }
      lines.push_back(line);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace user

void ComposeScreen(Surface *screen) {
  using namespace user;
  Hold hold(UserLock());
  screen->Resize(ScreenWidth(), ScreenHeight(), kDesktop);
  Painter p(screen, {0, 0, screen->width, screen->height});
  HWND active = ActiveWindow();
  for (HWND h : ZOrder()) {
    Window *w = Find(h);
    if (!w || !ShownOnScreen(*w)) continue;
    p.SetLimit({0, 0, screen->width, screen->height});
    DrawFrame(p, *w, h == active);
    if (w->kind == Kind::Program)
      DrawProgramClient(p, *w);
    else if (w->dialog)
      DrawDialogClient(p, *w);
    else
      p.Fill(ClientOnScreen(*w), kFace);
  }
}

bool WriteScreenshot(const std::string &path) {
  Surface screen;
  ComposeScreen(&screen);
  static std::atomic<unsigned> serial{0};
  std::string temp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  if (!WritePng(screen, temp)) {
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace winsim
