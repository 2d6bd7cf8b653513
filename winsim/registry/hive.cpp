#include "registry/hive.h"

#include <stdio.h>
#include <string.h>

#include "winsim/registry.h"

namespace winsim {
namespace hive {

namespace {

const char *const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                            "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
const char *const kRootShortNames[kRootCount] = {"HKCR", "HKCU", "HKLM", "HKU"};

unsigned char FoldChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return (unsigned char)(c - 32);
  // Code page 1252: the accented small letters, and the few that sit apart.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (unsigned char)(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
  }
  return c;
}

bool SameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (FoldChar((unsigned char)a[i]) != FoldChar((unsigned char)b[i])) return false;
  }
  return true;
}

// ---- Writing ----

// A quoted name or string as regedit writes it: backslashes and quotes
// escaped. A line break cannot stand in a line of the file, so a value name
// holding one writes it as \n or \r (string data with line breaks is written
// in hex instead and never needs this).
void AppendQuoted(std::string *out, const std::string &text) {
  *out += '"';
  for (char c : text) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '"': *out += "\\\""; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      default: *out += c;
    }
  }
  *out += '"';
}

// A string that the quoted form gives back exactly: one terminating zero at
// the end, no other zero, no line break.
bool IsPlainString(const std::string &data) {
  if (data.empty() || data.back() != '\0') return false;
  for (size_t i = 0; i + 1 < data.size(); i++) {
    if (data[i] == '\0' || data[i] == '\n' || data[i] == '\r') return false;
  }
  return true;
}

void AppendHex(std::string *out, size_t line_start, const std::string &data) {
  static const char kDigits[] = "0123456789abcdef";
  size_t column = out->size() - line_start;
  for (size_t i = 0; i < data.size(); i++) {
    unsigned char b = (unsigned char)data[i];
    *out += kDigits[b >> 4];
    *out += kDigits[b & 15];
    column += 2;
    if (i + 1 < data.size()) {
      *out += ',';
      column++;
      if (column >= 76) {
        *out += "\\\n  ";
        column = 2;
      }
    }
  }
}

void AppendValue(std::string *out, const Value &value) {
  size_t line_start = out->size();
  if (value.name.empty())
    *out += '@';
  else
    AppendQuoted(out, value.name);
  *out += '=';
  if (value.type == REG_SZ && IsPlainString(value.data)) {
    AppendQuoted(out, value.data.substr(0, value.data.size() - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    const unsigned char *b = (const unsigned char *)value.data.data();
    DWORD number = (DWORD)b[0] | ((DWORD)b[1] << 8) | ((DWORD)b[2] << 16) | ((DWORD)b[3] << 24);
    char text[16];
    snprintf(text, sizeof text, "dword:%08x", (unsigned)number);
    *out += text;
  } else {
    if (value.type == REG_BINARY) {
      *out += "hex:";
    } else {
      char text[24];
      snprintf(text, sizeof text, "hex(%x):", (unsigned)value.type);
      *out += text;
    }
    AppendHex(out, line_start, value.data);
  }
  *out += '\n';
}

// PATH is the key's full name; it is lengthened for each subkey in turn and
// given back as it came.
void AppendTree(std::string *out, const Key &key, std::string *path, bool section) {
  if (section || !key.values.empty()) {
    *out += '[';
    *out += *path;
    *out += "]\n";
    for (const Value &value : key.values) AppendValue(out, value);
    *out += '\n';
  }
  size_t length = path->size();
  for (const auto &child : key.subkeys) {
    *path += '\\';
    *path += child.second->name;
    AppendTree(out, *child.second, path, true);
    path->resize(length);
  }
}

// ---- Reading ----

class Parser {
 public:
  Parser(const std::string &text, Hive *hive) : text_(text), hive_(hive) {}
  bool Run(std::string *error);

 private:
  bool NextLine(std::string *line);
  bool Fail(const std::string &what);
  bool Section(const std::string &line);
  bool ValueLine(const std::string &line);
  bool Quoted(const std::string &line, size_t *pos, std::string *out);
  bool HexBytes(std::string rest, std::string *data);

  const std::string &text_;
  Hive *hive_;
  size_t pos_ = 0;
  size_t line_number_ = 0;
  Key *current_ = nullptr;
  std::string error_;
};

bool Parser::NextLine(std::string *line) {
  if (pos_ >= text_.size()) return false;
  size_t end = text_.find('\n', pos_);
  if (end == std::string::npos) end = text_.size();
  *line = text_.substr(pos_, end - pos_);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  pos_ = end + 1;
  line_number_++;
  return true;
}

bool Parser::Fail(const std::string &what) {
  error_ = "line " + std::to_string(line_number_) + ": " + what;
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimRight(const std::string &text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) end--;
  return text.substr(0, end);
}

bool Parser::Run(std::string *error) {
  std::string line;
  if (!NextLine(&line) || TrimRight(line) != "REGEDIT4") {
    *error = "line 1: the file does not begin with REGEDIT4";
    return false;
  }
  while (NextLine(&line)) {
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) first++;
    if (first == line.size() || line[first] == ';') continue;
    bool ok =
        line[first] == '[' ? Section(TrimRight(line.substr(first))) : ValueLine(line.substr(first));
    if (!ok) {
      *error = error_;
      return false;
    }
  }
  return true;
}

// "[ROOT\a\b]": the key and every key above it exist from here on. A name
// may hold "]", so the section ends at the last one on the line.
bool Parser::Section(const std::string &line) {
  if (line.size() < 2 || line.back() != ']') return Fail("a section header does not end with ]");
  std::string path = line.substr(1, line.size() - 2);
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('\\', start);
    parts.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  int root = -1;
  for (int r = 0; r < kRootCount; r++) {
    if (SameName(parts[0], kRootNames[r])) root = r;
  }
  if (root < 0) return Fail("unknown root key \"" + parts[0] + "\"");
  if (parts.size() - 1 > kMaxDepth) return Fail("keys nested too deep");
  Key *key = &hive_->roots[root];
  for (size_t i = 1; i < parts.size(); i++) {
    if (parts[i].empty()) return Fail("a key name is empty");
    key = key->FindOrAdd(parts[i]);
  }
  current_ = key;
  return true;
}

bool Parser::Quoted(const std::string &line, size_t *pos, std::string *out) {
  // *pos is at the opening quote.
  size_t i = *pos + 1;
  out->clear();
  while (i < line.size()) {
    char c = line[i++];
    if (c == '"') {
      *pos = i;
      return true;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (i >= line.size()) break;
    char e = line[i++];
    switch (e) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      default: return Fail(std::string("unknown escape \\") + e);
    }
  }
  return Fail("a quoted text has no closing quote");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Comma-separated bytes; a line that ends with a backslash goes on in the next.
bool Parser::HexBytes(std::string rest, std::string *data) {
  data->clear();
  while (true) {
    rest = TrimRight(rest);
    bool more = !rest.empty() && rest.back() == '\\';
    if (more) rest.pop_back();
    size_t i = 0;
    bool want_byte = true;  // after a comma, or at the start
    bool line_has_byte = false;
    while (i < rest.size()) {
      if (IsBlank(rest[i])) {
        i++;
        continue;
      }
      if (rest[i] == ',') {
        if (want_byte) return Fail("an empty byte in hex data");
        want_byte = true;
        i++;
        continue;
      }
      if (!want_byte) return Fail("hex bytes must be separated by commas");
      int value = 0, digits = 0, d;
      while (i < rest.size() && digits < 2 && (d = HexDigit(rest[i])) >= 0) {
        value = value * 16 + d;
        digits++;
        i++;
      }
      if (digits == 0) return Fail("bad character in hex data");
      data->push_back((char)value);
      want_byte = false;
      line_has_byte = true;
    }
    // A comma may end a line that is continued; nowhere else.
    if (want_byte && line_has_byte && !more) return Fail("hex data ends with a comma");
    if (!more) return true;
    if (!NextLine(&rest)) return Fail("hex data continues past the end of the file");
  }
}

bool Parser::ValueLine(const std::string &line) {
  if (!current_) return Fail("a value comes before any key");
  std::string name;
  size_t pos = 0;
  if (line[0] == '@') {
    pos = 1;
  } else if (line[0] == '"') {
    if (!Quoted(line, &pos, &name)) return false;
  } else {
    return Fail("a line is neither a key nor a value");
  }
  while (pos < line.size() && IsBlank(line[pos])) pos++;
  if (pos >= line.size() || line[pos] != '=') return Fail("a value name is not followed by =");
  pos++;
  while (pos < line.size() && IsBlank(line[pos])) pos++;
  std::string rest = line.substr(pos);

  DWORD type;
  std::string data;
  if (!rest.empty() && rest[0] == '"') {
    size_t end = 0;
    if (!Quoted(rest, &end, &data)) return false;
    if (!TrimRight(rest.substr(end)).empty()) return Fail("text after a quoted string");
    data.push_back('\0');
    type = REG_SZ;
  } else if (rest.compare(0, 6, "dword:") == 0) {
    std::string digits = TrimRight(rest.substr(6));
    if (digits.empty() || digits.size() > 8) return Fail("a dword needs 1 to 8 hex digits");
    DWORD number = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return Fail("bad hex digit in a dword");
      number = number * 16 + (DWORD)d;
    }
    for (int i = 0; i < 4; i++) data.push_back((char)((number >> (8 * i)) & 0xff));
    type = REG_DWORD;
  } else if (rest.compare(0, 4, "hex:") == 0) {
    type = REG_BINARY;
    if (!HexBytes(rest.substr(4), &data)) return false;
  } else if (rest.compare(0, 4, "hex(") == 0) {
    size_t close = rest.find(')', 4);
    if (close == std::string::npos || close == 4 || close > 12 || close + 1 >= rest.size() ||
        rest[close + 1] != ':')
      return Fail("bad hex(type): form");
    type = 0;
    for (size_t i = 4; i < close; i++) {
      int d = HexDigit(rest[i]);
      if (d < 0) return Fail("bad type number in hex(type):");
      type = type * 16 + (DWORD)d;
    }
    if (!HexBytes(rest.substr(close + 2), &data)) return false;
  } else {
    return Fail("unknown kind of value data");
  }
  current_->SetValue(name, type, data);
  return true;
}

}  // namespace

std::string FoldName(const std::string &name) {
  std::string folded = name;
  for (char &c : folded) c = (char)FoldChar((unsigned char)c);
  return folded;
}

Key *Key::Find(const std::string &child) const {
  auto it = subkeys.find(FoldName(child));
  return it == subkeys.end() ? nullptr : it->second.get();
}

Key *Key::FindOrAdd(const std::string &child) {
  std::unique_ptr<Key> &slot = subkeys[FoldName(child)];
  if (!slot) {
    slot.reset(new Key);
    slot->name = child;
  }
  return slot.get();
}

bool Key::Remove(const std::string &child) { return subkeys.erase(FoldName(child)) > 0; }

const Value *Key::FindValue(const std::string &value_name) const {
  for (const Value &value : values) {
    if (SameName(value.name, value_name)) return &value;
  }
  return nullptr;
}

void Key::SetValue(const std::string &value_name, DWORD type, const std::string &data) {
  for (Value &value : values) {
    if (SameName(value.name, value_name)) {
      value.type = type;
      value.data = data;
      return;
    }
  }
  values.push_back(Value{value_name, type, data});
}

bool Key::DeleteValue(const std::string &value_name) {
  for (size_t i = 0; i < values.size(); i++) {
    if (SameName(values[i].name, value_name)) {
      values.erase(values.begin() + (long)i);
      return true;
    }
  }
  return false;
}

const char *RootName(int root) { return root >= 0 && root < kRootCount ? kRootNames[root] : ""; }

int RootFromName(const std::string &name) {
  for (int r = 0; r < kRootCount; r++) {
    if (SameName(name, kRootNames[r]) || SameName(name, kRootShortNames[r])) return r;
  }
  return -1;
}

Hive::Hive() {
  for (int r = 0; r < kRootCount; r++) roots[r].name = kRootNames[r];
}

bool ParseHive(const std::string &text, Hive *hive, std::string *error) {
  Parser parser(text, hive);
  return parser.Run(error);
}

std::string FormatHive(const Hive &hive) {
  std::string out = "REGEDIT4\n\n";
  for (int r = 0; r < kRootCount; r++) {
    std::string path = kRootNames[r];
    AppendTree(&out, hive.roots[r], &path, false);
  }
  return out;
}

std::string FormatTree(const Key &key, const std::string &path) {
  std::string out, full = path;
  AppendTree(&out, key, &full, true);
  return out;
}

}  // namespace hive
}  // namespace winsim
