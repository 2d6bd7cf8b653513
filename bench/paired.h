// Paired figures for the benchmarks: a figure is the ratio of two costs
// measured in the same run, the thing under test and a base it is held
// against, taken alternately round after round, so that whatever else loads
// the machine weighs on both sides alike. Each round gives one ratio; a
// figure is reported as the median of its rounds' ratios with their
// minimum and maximum, and every benchmark ends with one line per figure:
//
//   figure NAME: MEDIAN x (min MIN, max MAX; goal <= GOAL)
//
// Use:
//   paired::Figure fill("paint_full", 3.0);
//   paired::Alternate(&fill, 31, [] { return paired::TimePerCall(200, Fill); },
//                     [] { return paired::TimePerCall(200, Paint); });
//   paired::PrintDetail(fill, "us", 1e6);   // medians of both sides, absolute
//   return paired::PrintSummary({&fill});   // the summary lines
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace paired {

inline double Clock(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}
inline double WallSeconds() { return Clock(CLOCK_MONOTONIC); }
inline double ThreadCpuSeconds() { return Clock(CLOCK_THREAD_CPUTIME_ID); }

// The wall time of one call of F, averaged over CALLS calls in a row.
template <class F>
double TimePerCall(int calls, F f) {
  double start = WallSeconds();
  for (int i = 0; i < calls; i++) f();
  return (WallSeconds() - start) / calls;
}

struct Figure {
  std::string name;
  double goal;                // the ratio the subject may reach at most
  std::vector<double> base;     // each round's cost of the base
  std::vector<double> subject;  // and of the thing under test, in the same unit
  Figure(std::string figure_name, double figure_goal)
      : name(std::move(figure_name)), goal(figure_goal) {}
  std::vector<double> Ratios() const {
    std::vector<double> ratios;
    for (size_t i = 0; i < base.size() && i < subject.size(); i++)
      ratios.push_back(base[i] > 0 ? subject[i] / base[i] : 0);
    return ratios;
  }
};

struct Spread {
  double min = 0, median = 0, max = 0;
};
inline Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  spread.min = values.front();
  spread.max = values.back();
  spread.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return spread;
}

// ROUNDS rounds of BASE and SUBJECT, each a callable that does the work once
// and returns its cost (seconds of wall or CPU time, as the figure says).
// The side that goes first changes every round, so that neither always
// follows the other (a warm cache, a timer tick, a neighbour's burst).
template <class Base, class Subject>
void Alternate(Figure *figure, int rounds, Base base, Subject subject) {
  for (int round = 0; round < rounds; round++) {
    double b, s;
    if (round % 2 == 0) {
      b = base();
      s = subject();
    } else {
      s = subject();
      b = base();
    }
    figure->base.push_back(b);
    figure->subject.push_back(s);
  }
}

// One line with both sides' absolute medians and spreads, in UNIT (each cost
// multiplied by SCALE), beside the ratio's.
inline void PrintDetail(const Figure &figure, const char *unit, double scale) {
  Spread base = SpreadOf(figure.base), subject = SpreadOf(figure.subject);
  Spread ratio = SpreadOf(figure.Ratios());
  printf("%s: subject %.3f %s (%.3f-%.3f), base %.3f %s (%.3f-%.3f), ratio %.3f (%.3f-%.3f), %zu rounds\n",
         figure.name.c_str(), subject.median * scale, unit, subject.min * scale,
         subject.max * scale, base.median * scale, unit, base.min * scale, base.max * scale,
         ratio.median, ratio.min, ratio.max, figure.base.size());
}

// The summary lines, one per figure, at the end of the output. Returns 0,
// for main to return: a figure over its goal is for a person to judge on a
// busy machine, not a failure of the run.
inline int PrintSummary(const std::vector<const Figure *> &figures) {
  for (const Figure *figure : figures) {
    Spread ratio = SpreadOf(figure->Ratios());
    printf("figure %s: %.3g x (min %.3g, max %.3g; goal <= %.3g)\n", figure->name.c_str(),
           ratio.median, ratio.min, ratio.max, figure->goal);
  }
  fflush(stdout);
  return 0;
}

// "--rounds=N" among the arguments, else FALLBACK.
inline int RoundsArgument(int argc, char **argv, int fallback) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      int n = atoi(arg.c_str() + 9);
      if (n > 0) return n;
    }
  }
  return fallback;
}

}  // namespace paired
