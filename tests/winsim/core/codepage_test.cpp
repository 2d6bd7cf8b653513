// The machine's code page, Windows-1252, and UTF-8: every byte has one
// character and comes back from it; a character the code page lacks, and
// text that is not UTF-8, are told apart.
#include <gtest/gtest.h>

#include <string>

#include "core/codepage.h"
#include "winsim.h"

namespace {

TEST(CodePageTest, EveryByteComesBackFromItsUtf8AsTheMachineConvertsIt) {
  for (int byte = 1; byte < 256; byte++) {
    std::string text(1, (char)byte), back;
    unsigned missing = 0;
    std::string utf8 = winsim::AnsiToUtf8(text);
    ASSERT_TRUE(winsim::IsUtf8(utf8)) << byte;
    ASSERT_TRUE(winsim::Utf8ToAnsi(utf8, &back, &missing)) << byte;
    EXPECT_EQ(back, text) << byte;
    // The same character as the machine's own MultiByteToWideChar gives.
    WCHAR wide = 0;
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text.c_str(), 1, &wide, 1), 1);
    EXPECT_EQ(wide, winsim::AnsiToWide((unsigned char)byte)) << byte;
  }
  struct Known {
    const char *ansi, *utf8;
  } known[] = {
      {"\x80", "€"},
      {"\x96", "–"},
      {"\x99", "™"},
      {"\x84\x93", "„“"},
      {"\xdf\xe4\xfc", "ßäü"},
      {"\x81", "\xc2\x81"},  // undefined: the control of that number
  };
  for (const Known &k : known) EXPECT_EQ(winsim::AnsiToUtf8(k.ansi), k.utf8) << k.utf8;
}

TEST(CodePageTest, ACharacterOutsideTheCodePageOrTextThatIsNotUtf8IsNamed) {
  struct Case {
    const char *utf8;
    unsigned code;
    const char *said;
  } cases[] = {
      {"Łódź", 0x141,
       "the character 'Ł' (U+0141), which the machine's code page, Windows-1252, lacks"},
      {"tel ☎", 0x260E, "the character '☎' (U+260E)"},
      {"\xf0\x9f\x98\x80", 0x1F600, "(U+1F600)"},
      {"Pr\374f", winsim::kNotUtf8, "bytes that are not UTF-8"},  // Windows-1252 itself
      {"\xc3", winsim::kNotUtf8, "not UTF-8"},                    // cut short
      {"\xc0\xaf", winsim::kNotUtf8, "not UTF-8"},                // an overlong '/'
      {"\xed\xa0\x80", winsim::kNotUtf8, "not UTF-8"},            // a surrogate
  };
  for (const Case &c : cases) {
    std::string ansi = "unchanged";
    unsigned code = 0;
    EXPECT_FALSE(winsim::Utf8ToAnsi(c.utf8, &ansi, &code)) << c.said;
    EXPECT_EQ(code, c.code) << c.said;
    EXPECT_EQ(ansi, "unchanged");
    EXPECT_NE(winsim::MissingCharacter(code).find(c.said), std::string::npos)
        << winsim::MissingCharacter(code);
  }
}

}  // namespace
