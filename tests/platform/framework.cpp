// The runner: the registry of tests, the checks and their reports, rows,
// known differences, and main.
//
//   platform_test             runs every test
//   platform_test NAME...     runs the tests named
//   platform_test --list      names the tests
//
// The exit code is 0 when every check passed (known differences noted), 1
// when one failed, 2 on a wrong name.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "support.h"

namespace platform_test {

// Set up and taken down around each test by support.cpp: the machine of a
// winsim run, the test's folder.
void StartProgram(int argc, char **argv);
void BeginTest(const char *name);
void EndTest(bool passed);
int RunAsChild();

namespace {

struct TestEntry {
  const char *name;
  TestFunction function;
};

std::vector<TestEntry> &Tests() {
  static std::vector<TestEntry> tests;
  return tests;
}

std::vector<std::string> g_rows;
const char *g_test = "";
int g_checks = 0;
int g_failures = 0;
int g_notes = 0;

struct ActiveDifference {
  int on;
  const char *reason;
  const char *file;
  int line;
  int failures;
};
std::vector<ActiveDifference> g_differences;

std::string RowText() {
  std::string text;
  for (const std::string &row : g_rows) text += (text.empty() ? "" : " / ") + row;
  return text.empty() ? "" : "[" + text + "] ";
}

bool Expected() {
  return !g_differences.empty() && (g_differences.back().on & Running()) != 0;
}

}  // namespace

Registrar::Registrar(const char *name, TestFunction function) {
  Tests().push_back({name, function});
}

Row::Row(const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_rows.push_back(text);
}

Row::~Row() { g_rows.pop_back(); }

bool Check(bool ok, const char *file, int line, const std::string &what) {
  g_checks++;
  if (ok) return true;
  const char *name = strrchr(file, '/');
  name = name ? name + 1 : file;
  if (Expected()) {
    ActiveDifference &d = g_differences.back();
    d.failures++;
    g_notes++;
    printf("%s:%d: note: known difference of %s (%s): %s%s\n", name, line,
           ImplementationName(Running()), d.reason, RowText().c_str(), what.c_str());
  } else {
    g_failures++;
    printf("%s:%d: FAILED: %s%s\n", name, line, RowText().c_str(), what.c_str());
  }
  fflush(stdout);
  return false;
}

std::string Describe(long long value) {
  char text[64];
  snprintf(text, sizeof text, "%lld (0x%llx)", value, (unsigned long long)value);
  return text;
}

std::string Describe(unsigned long long value) {
  char text[64];
  snprintf(text, sizeof text, "%llu (0x%llx)", value, value);
  return text;
}

std::string DescribeText(const char *text) {
  if (!text) return "(null)";
  std::string out = "\"";
  for (const char *p = text; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 32 || c >= 127) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

bool CheckText(const char *actual, const char *expected, const char *file, int line,
               const char *actual_text, const char *expected_text) {
  bool ok = actual && expected ? strcmp(actual, expected) == 0 : actual == expected;
  if (ok) return Check(true, file, line, "");
  return Check(false, file, line,
               std::string("CHECK_STR(") + actual_text + ", " + expected_text + "): got " +
                   DescribeText(actual) + ", want " + DescribeText(expected));
}

KnownDifference::KnownDifference(int on, const char *reason, const char *file, int line) {
  g_differences.push_back({reason ? on : 0, reason ? reason : "", file, line, 0});
}

KnownDifference::~KnownDifference() {
  ActiveDifference d = g_differences.back();
  g_differences.pop_back();
  // A difference that no longer shows is reported, so that its mark goes.
  if ((d.on & Running()) && d.failures == 0)
    Check(false, d.file, d.line,
          std::string("known difference of ") + ImplementationName(Running()) + " (" + d.reason +
              ") did not show: every check inside passed");
}

const char *CurrentTestName() { return g_test; }

}  // namespace platform_test

using namespace platform_test;

int main(int argc, char **argv) {
  StartProgram(argc, argv);
  if (getenv(kChildVariable) && *getenv(kChildVariable)) return RunAsChild();

  std::vector<TestEntry> selected;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--list") == 0) {
      for (const TestEntry &t : Tests()) printf("%s\n", t.name);
      return 0;
    }
    bool found = false;
    for (const TestEntry &t : Tests()) {
      if (strcmp(t.name, argv[i]) == 0) {
        selected.push_back(t);
        found = true;
      }
    }
    if (!found) {
      fprintf(stderr, "no test named %s (--list names them)\n", argv[i]);
      return 2;
    }
  }
  if (argc < 2) selected = Tests();

  int failed_tests = 0;
  printf("platform tests on %s\n", ImplementationName(Running()));
  for (const TestEntry &t : selected) {
    g_test = t.name;
    int checks_before = g_checks, failures_before = g_failures, notes_before = g_notes;
    printf("== %s\n", t.name);
    fflush(stdout);
    BeginTest(t.name);
    t.function();
    EndTest(g_failures == failures_before);
    int failures = g_failures - failures_before, notes = g_notes - notes_before;
    if (failures) failed_tests++;
    printf("%s %s: %d checks, %d failed, %d known difference%s noted\n",
           failures ? "FAILED" : "passed", t.name, g_checks - checks_before, failures, notes,
           notes == 1 ? "" : "s");
    fflush(stdout);
  }
  return failed_tests ? 1 : 0;
}
