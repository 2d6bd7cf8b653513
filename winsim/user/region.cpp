// Regions as lists of rectangles that do not overlap. Every operation works
// in place, so a region whose storage has grown once allocates nothing when
// it is cleared and filled again (the steady state of painting).
#include <algorithm>

#include "core/hot.h"
#include "core/surface.h"

namespace winsim {

namespace {

bool EmptyRect(const RECT &r) { return r.left >= r.right || r.top >= r.bottom; }

bool Overlap(const RECT &a, const RECT &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Drops the empty rectangles, keeping the order of the others.
void Compact(std::vector<RECT> &rects) {
  rects.erase(std::remove_if(rects.begin(), rects.end(), EmptyRect), rects.end());
}

// Joins two rectangles that together form one, so that repeated
// invalidation of neighbouring areas does not split the region ever finer.
bool TryJoin(RECT &a, const RECT &b) {
  if (a.left == b.left && a.right == b.right && (a.bottom == b.top || b.bottom == a.top)) {
    a.top = std::min(a.top, b.top);
    a.bottom = std::max(a.bottom, b.bottom);
    return true;
  }
  if (a.top == b.top && a.bottom == b.bottom && (a.right == b.left || b.right == a.left)) {
    a.left = std::min(a.left, b.left);
    a.right = std::max(a.right, b.right);
    return true;
  }
  return false;
}

}  // namespace

void Region::Subtract(const RECT &cut) {
  if (EmptyRect(cut)) return;
  size_t count = rects.size();
  bool dropped = false;
  for (size_t i = 0; i < count; i++) {
    RECT a = rects[i];
    if (!Overlap(a, cut)) continue;
    // What remains of A: a band above and below CUT over A's whole width,
    // and the parts left and right of CUT within CUT's rows.
    RECT pieces[4];
    int n = 0;
    LONG mid_top = std::max(a.top, cut.top), mid_bottom = std::min(a.bottom, cut.bottom);
    if (cut.top > a.top) pieces[n++] = {a.left, a.top, a.right, cut.top};
    if (cut.bottom < a.bottom) pieces[n++] = {a.left, cut.bottom, a.right, a.bottom};
    if (cut.left > a.left) pieces[n++] = {a.left, mid_top, cut.left, mid_bottom};
    if (cut.right < a.right) pieces[n++] = {cut.right, mid_top, a.right, mid_bottom};
    if (n == 0) {
      rects[i] = {0, 0, 0, 0};
      dropped = true;
      continue;
    }
    rects[i] = pieces[0];
    // The other pieces go to the end, past COUNT: they do not meet CUT.
    for (int k = 1; k < n; k++) rects.push_back(pieces[k]);
  }
  if (dropped) Compact(rects);
}

void Region::Add(const RECT &rect) {
  if (EmptyRect(rect)) return;
  Subtract(rect);
  RECT joined = rect;
  // Absorb neighbours that make one rectangle with it.
  bool again = true;
  while (again) {
    again = false;
    for (size_t i = 0; i < rects.size(); i++) {
      if (TryJoin(joined, rects[i])) {
        rects[i] = rects.back();
        rects.pop_back();
        again = true;
        break;
      }
    }
  }
  rects.push_back(joined);
}

void Region::Intersect(const RECT &keep) {
  for (RECT &r : rects) {
    r.left = std::max(r.left, keep.left);
    r.top = std::max(r.top, keep.top);
    r.right = std::min(r.right, keep.right);
    r.bottom = std::min(r.bottom, keep.bottom);
  }
  Compact(rects);
}

bool Region::Contains(int x, int y) const {
  for (const RECT &r : rects) {
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  }
  return false;
}

WINSIM_HOT
RECT Region::Bounds() const {
  if (rects.empty()) return {0, 0, 0, 0};
  RECT b = rects[0];
  for (const RECT &r : rects) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

}  // namespace winsim
