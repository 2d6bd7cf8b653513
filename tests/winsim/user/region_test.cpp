// Regions: unions, differences and intersections of rectangles, checked
// against a grid of pixels, and the storage they keep.
#include <random>

#include "core/surface.h"
#include <gtest/gtest.h>

namespace {

const int kSize = 24;

struct Grid {
  bool on[kSize][kSize] = {};
  void Apply(char op, const RECT &r) {
    for (int y = 0; y < kSize; y++)
      for (int x = 0; x < kSize; x++) {
        bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        if (op == '+') on[y][x] = on[y][x] || inside;
        if (op == '-') on[y][x] = on[y][x] && !inside;
        if (op == '&') on[y][x] = on[y][x] && inside;
      }
  }
};

// The region holds exactly the grid's pixels, once each.
void ExpectSame(const winsim::Region &region, const Grid &grid) {
  int covered[kSize][kSize] = {};
  for (const RECT &r : region.rects) {
    ASSERT_LT(r.left, r.right);
    ASSERT_LT(r.top, r.bottom);
    for (int y = r.top; y < r.bottom; y++)
      for (int x = r.left; x < r.right; x++) {
        ASSERT_TRUE(x >= 0 && x < kSize && y >= 0 && y < kSize);
        covered[y][x]++;
      }
  }
  RECT bounds = {kSize, kSize, 0, 0};
  bool any = false;
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) {
      ASSERT_EQ(covered[y][x], grid.on[y][x] ? 1 : 0) << "at " << x << "," << y;
      ASSERT_EQ(region.Contains(x, y), grid.on[y][x]);
      if (grid.on[y][x]) {
        any = true;
        bounds.left = std::min<LONG>(bounds.left, x);
        bounds.top = std::min<LONG>(bounds.top, y);
        bounds.right = std::max<LONG>(bounds.right, x + 1);
        bounds.bottom = std::max<LONG>(bounds.bottom, y + 1);
      }
    }
  RECT b = region.Bounds();
  if (!any) bounds = {0, 0, 0, 0};
  EXPECT_EQ(b.left, bounds.left);
  EXPECT_EQ(b.top, bounds.top);
  EXPECT_EQ(b.right, bounds.right);
  EXPECT_EQ(b.bottom, bounds.bottom);
  EXPECT_EQ(region.Empty(), !any);
}

TEST(RegionTest, OperationsMatchAGridOfPixels) {
  std::mt19937 random(1381);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    winsim::Region region;
    Grid grid;
    for (int step = 0; step < 12; step++) {
      int x0 = (int)(random() % kSize), x1 = (int)(random() % (kSize + 1));
      int y0 = (int)(random() % kSize), y1 = (int)(random() % (kSize + 1));
      RECT r = {x0, y0, x1, y1};  // may be empty or inverted: nothing then
      char op = "++-&"[random() % 4];
      if (op == '+') region.Add(r);
      if (op == '-') region.Subtract(r);
      if (op == '&') region.Intersect(r);
      if (r.left >= r.right || r.top >= r.bottom) {
        if (op == '&') grid = Grid();
      } else {
        grid.Apply(op, r);
      }
      ExpectSame(region, grid);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(RegionTest, NeighboursJoinAndACoveredRegionIsOneRectangle) {
  winsim::Region region;
  region.Add({0, 0, 10, 5});
  region.Add({0, 5, 10, 9});
  ASSERT_EQ(region.rects.size(), 1u);
  region.Add({2, 2, 4, 4});
  region.Add({0, 0, 100, 100});
  EXPECT_EQ(region.rects.size(), 1u);
}

TEST(RegionTest, RefillingAClearedRegionKeepsItsStorage) {
  winsim::Region region;
  region.Add({0, 0, 50, 50});
  region.Subtract({10, 10, 20, 20});
  const RECT *storage = region.rects.data();
  size_t capacity = region.rects.capacity();
  region.Clear();
  region.Add({0, 0, 50, 50});
  region.Subtract({10, 10, 20, 20});
  EXPECT_EQ(region.rects.data(), storage);
  EXPECT_EQ(region.rects.capacity(), capacity);
}

}  // namespace
