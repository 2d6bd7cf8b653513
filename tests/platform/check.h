// A small test framework of our own for the platform tests. The same test
// sources build natively against winsim and with mingw-w64 as a Windows
// program that runs under Wine, so nothing here may need more than the C++
// standard library.
//
//   PLATFORM_TEST(name) { ... }          a test, run by name or with all others
//   CHECK(condition)                     reports file:line and the row on failure
//   CHECK_EQ(actual, expected)           integers (and handles, as integers)
//   CHECK_STR(actual, expected)          zero-terminated texts, compared exactly
//   ROW("format", ...)                   labels the checks of the scope that follows
//   KNOWN_DIFFERENCE(kWine, "reason") {  the checks inside are expected to fail
//     ...                                on that implementation: each failure is
//   }                                    reported as a note, and the mark fails
//                                        when nothing inside failed. A null
//                                        reason marks nothing (a table's rows
//                                        without a difference).
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <type_traits>

namespace platform_test {

// The implementation a run is on. Windows itself is the reference: no
// difference is ever marked for it.
enum Implementation { kWinsim = 1, kWine = 2, kWindows = 4 };
Implementation Running();
const char *ImplementationName(Implementation implementation);

typedef void (*TestFunction)();
struct Registrar {
  Registrar(const char *name, TestFunction function);
};

#define PLATFORM_TEST(name)                                                      \
  static void platform_test_##name();                                            \
  static ::platform_test::Registrar platform_registrar_##name(#name,             \
                                                              platform_test_##name); \
  static void platform_test_##name()

// A label for the checks made while it lives; labels nest.
class Row {
 public:
  explicit Row(const char *format, ...)
#ifdef __GNUC__
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  ~Row();
  Row(const Row &) = delete;
  Row &operator=(const Row &) = delete;
};
#define PLATFORM_CONCAT_(a, b) a##b
#define PLATFORM_CONCAT(a, b) PLATFORM_CONCAT_(a, b)
#define ROW(...) ::platform_test::Row PLATFORM_CONCAT(platform_row_, __LINE__)(__VA_ARGS__)

// Records one check; returns its outcome so that a test can stop early.
bool Check(bool ok, const char *file, int line, const std::string &what);

std::string Describe(long long value);
std::string Describe(unsigned long long value);
std::string DescribeText(const char *text);

template <typename T>
std::string DescribeValue(const T &value) {
  if constexpr (std::is_pointer<T>::value) {
    char text[32];
    snprintf(text, sizeof text, "%p", (const void *)value);
    return text;
  } else if constexpr (std::is_enum<T>::value) {
    return Describe((long long)value);
  } else if constexpr (std::is_signed<T>::value) {
    return Describe((long long)value);
  } else {
    return Describe((unsigned long long)value);
  }
}

template <typename A, typename B>
bool CheckEqual(const A &actual, const B &expected, const char *file, int line,
                const char *actual_text, const char *expected_text) {
  bool ok;
  if constexpr (std::is_pointer<A>::value || std::is_pointer<B>::value)
    ok = (const void *)actual == (const void *)expected;
  else
    ok = (unsigned long long)actual == (unsigned long long)expected;
  if (ok) return Check(true, file, line, "");
  return Check(false, file, line,
               std::string("CHECK_EQ(") + actual_text + ", " + expected_text + "): got " +
                   DescribeValue(actual) + ", want " + DescribeValue(expected));
}

bool CheckText(const char *actual, const char *expected, const char *file, int line,
               const char *actual_text, const char *expected_text);

#define CHECK(condition) \
  ::platform_test::Check((condition) ? true : false, __FILE__, __LINE__, "CHECK(" #condition ")")
#define CHECK_EQ(actual, expected) \
  ::platform_test::CheckEqual((actual), (expected), __FILE__, __LINE__, #actual, #expected)
#define CHECK_STR(actual, expected) \
  ::platform_test::CheckText((actual), (expected), __FILE__, __LINE__, #actual, #expected)

// The checks made while one of these lives are expected to fail on the
// implementations in ON (a mask of Implementation values), for REASON; with
// a null REASON nothing is expected to fail.
class KnownDifference {
 public:
  KnownDifference(int on, const char *reason, const char *file, int line);
  ~KnownDifference();
  KnownDifference(const KnownDifference &) = delete;
  KnownDifference &operator=(const KnownDifference &) = delete;
  // Makes the for-loop of the macro run its body once.
  bool Once() { return !done_ && (done_ = true); }

 private:
  bool done_ = false;
};
#define KNOWN_DIFFERENCE(on, reason)                                                     \
  for (::platform_test::KnownDifference PLATFORM_CONCAT(platform_known_, __LINE__)(      \
           (on), (reason), __FILE__, __LINE__);                                          \
       PLATFORM_CONCAT(platform_known_, __LINE__).Once();)

// The name of the test that runs now.
const char *CurrentTestName();

}  // namespace platform_test
