// The shell's link object (IShellLinkA and IPersistFile on one reference-
// counted object) and the shell link file format it saves and loads.
#include "shell/shell_link.h"

#include <ctype.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "core/left_open.h"
#include "core/machine.h"
#include "files/paths.h"
#include "user/resources.h"
#include "winsim/files.h"
#include "winsim/kernel.h"

namespace winsim {

namespace {

// The link objects alive in this process, each with its number in the order
// they were made, for the account of what the process left open.
std::mutex g_links_mutex;
std::map<const void *, unsigned long> g_links;
unsigned long g_links_made = 0;

// LinkFlags of the header.
const DWORD kHasLinkTargetIdList = 0x01;
const DWORD kHasLinkInfo = 0x02;
const DWORD kHasName = 0x04;
const DWORD kHasRelativePath = 0x08;
const DWORD kHasWorkingDir = 0x10;
const DWORD kHasArguments = 0x20;
const DWORD kHasIconLocation = 0x40;
const DWORD kIsUnicode = 0x80;

const DWORD kHeaderSize = 0x4C;
const DWORD kLinkInfoHeaderSize = 0x1C;
const DWORD kVolumeIdAndLocalBasePath = 0x1;
const DWORD kDriveFixed = 3;

class Writer {
 public:
  void Word(WORD value) {
    out_.push_back((char)(value & 0xFF));
    out_.push_back((char)(value >> 8));
  }
  void Dword(DWORD value) {
    Word((WORD)(value & 0xFFFF));
    Word((WORD)(value >> 16));
  }
  void Qword(uint64_t value) {
    Dword((DWORD)value);
    Dword((DWORD)(value >> 32));
  }
  void Bytes(const void *data, size_t size) { out_.append((const char *)data, size); }
  // A zero-terminated 8-bit text.
  void Text(const std::string &text) { out_.append(text.c_str(), text.size() + 1); }
  // A StringData entry: a count of UTF-16 characters and the characters.
  void CountedWide(const std::string &text) {
    size_t count = text.size() < 0xFFFF ? text.size() : 0xFFFF;
    std::vector<WCHAR> wide(count + 1);
    int converted = count ? MultiByteToWideChar(CP_ACP, 0, text.data(), (int)count, wide.data(),
                                                (int)count)
                          : 0;
    Word((WORD)converted);
    for (int i = 0; i < converted; i++) Word(wide[i]);
  }
  std::string &out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  size_t left() const { return size_ - pos_; }
  size_t pos() const { return pos_; }
  bool Word(WORD *value) {
    if (left() < 2) return false;
    *value = (WORD)(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool Dword(DWORD *value) {
    if (left() < 4) return false;
    *value = (DWORD)data_[pos_] | (DWORD)data_[pos_ + 1] << 8 | (DWORD)data_[pos_ + 2] << 16 |
             (DWORD)data_[pos_ + 3] << 24;
    pos_ += 4;
    return true;
  }
  bool Qword(uint64_t *value) {
    DWORD low = 0, high = 0;
    if (!Dword(&low) || !Dword(&high)) return false;
    *value = (uint64_t)low | (uint64_t)high << 32;
    return true;
  }
  bool Skip(size_t count) {
    if (left() < count) return false;
    pos_ += count;
    return true;
  }
  bool Counted(bool unicode, std::string *text) {
    WORD count;
    if (!Word(&count)) return false;
    if (!unicode) {
      if (left() < count) return false;
      text->assign((const char *)data_ + pos_, count);
      pos_ += count;
      return true;
    }
    if (left() / 2 < count) return false;
    std::vector<WCHAR> wide(count);
    for (WORD i = 0; i < count; i++) Word(&wide[i]);
    *text = AnsiFromWide(wide.data(), wide.size());
    return true;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

bool HasDrive(const std::string &path) {
  return path.size() >= 3 && isalpha((unsigned char)path[0]) && path[1] == ':' &&
         path[2] == '\\';
}

// A zero-terminated 8-bit text at OFFSET within [data, data + size).
bool TextAt(const uint8_t *data, size_t size, DWORD offset, std::string *text) {
  if (offset >= size) return false;
  const void *end = memchr(data + offset, 0, size - offset);
  if (!end) return false;
  text->assign((const char *)data + offset, (const char *)end);
  return true;
}

// A zero-terminated UTF-16 text at OFFSET within [data, data + size).
bool WideTextAt(const uint8_t *data, size_t size, DWORD offset, std::string *text) {
  std::vector<WCHAR> wide;
  for (size_t pos = offset; pos + 1 < size; pos += 2) {
    WCHAR c = (WCHAR)(data[pos] | data[pos + 1] << 8);
    if (c == 0) {
      *text = AnsiFromWide(wide.data(), wide.size());
      return true;
    }
    wide.push_back(c);
  }
  return false;
}

bool DecodeLinkInfo(const uint8_t *info, size_t size, std::string *target) {
  Reader in(info, size);
  DWORD total = 0, header = 0, flags = 0, volume_offset = 0, base_offset = 0, network_offset = 0,
        suffix_offset = 0;
  if (!in.Dword(&total) || total != size || !in.Dword(&header) || header < kLinkInfoHeaderSize ||
      header > size || !in.Dword(&flags) || !in.Dword(&volume_offset) ||
      !in.Dword(&base_offset) || !in.Dword(&network_offset) || !in.Dword(&suffix_offset)) {
    return false;
  }
  if (!(flags & kVolumeIdAndLocalBasePath)) {
    target->clear();  // a network target, which the machine does not model
    return true;
  }
  std::string base, suffix;
  DWORD base_unicode = 0, suffix_unicode = 0;
  if (header >= 0x24 && in.Dword(&base_unicode) && in.Dword(&suffix_unicode)) {
    if (!WideTextAt(info, size, base_unicode, &base) ||
        !WideTextAt(info, size, suffix_unicode, &suffix)) {
      return false;
    }
  } else if (!TextAt(info, size, base_offset, &base) ||
             !TextAt(info, size, suffix_offset, &suffix)) {
    return false;
  }
  DWORD volume_size = 0;
  Reader volume(info, size);
  if (volume_offset >= size || !volume.Skip(volume_offset) || !volume.Dword(&volume_size) ||
      volume_size < 0x10 || volume_size > size - volume_offset) {
    return false;
  }
  *target = base + suffix;
  return true;
}

std::string ReadWide(LPCWSTR text) {
  size_t length = 0;
  while (text[length]) length++;
  return AnsiFromWide(text, length);
}

std::vector<WCHAR> CopyWide(LPCWSTR text) {
  std::vector<WCHAR> copy;
  for (size_t i = 0; text[i]; i++) copy.push_back(text[i]);
  copy.push_back(0);
  return copy;
}

uint64_t FileTimeOf(const struct timespec &t) {
  const uint64_t kUnixEpochIn100ns = 116444736000000000ull;
  return kUnixEpochIn100ns + (uint64_t)t.tv_sec * 10000000ull + (uint64_t)t.tv_nsec / 100;
}

bool ParentIsDirectory(const std::string &host_path) {
  size_t slash = host_path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : host_path.substr(0, slash);
  if (parent.empty()) parent = "/";
  struct stat info;
  return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

HRESULT CopyText(const std::string &text, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return E_INVALIDARG;
  size_t copied = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
  memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return S_OK;
}

bool SameGuid(const GUID &a, const GUID &b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

class ShellLink final : public IShellLinkA, public IPersistFile {
 public:
  // IUnknown, shared by both interfaces. The object's identity is its
  // IShellLinkA pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    if (!object) return E_POINTER;
    if (SameGuid(iid, IID_IUnknown) || SameGuid(iid, IID_IShellLinkA)) {
      *object = static_cast<IShellLinkA *>(this);
    } else if (SameGuid(iid, IID_IPersistFile)) {
      *object = static_cast<IPersistFile *>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG References() const { return refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IShellLinkA
  HRESULT STDMETHODCALLTYPE GetPath(LPSTR file, int size, WIN32_FIND_DATAA *data,
                                    DWORD flags) override {
    // The machine keeps no find data for the target.
    if (data) return E_NOTIMPL;
    HRESULT result = CopyText(link_.target, file, size);
    if (FAILED(result)) return result;
    return link_.target.empty() ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDList(LPITEMIDLIST *list) override {
    if (list) *list = nullptr;
    return E_NOTIMPL;  // item identifier lists are not modelled
  }
  HRESULT STDMETHODCALLTYPE SetIDList(LPCITEMIDLIST list) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDescription(LPSTR name, int size) override {
    return CopyText(link_.description, name, size);
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR name) override {
    return SetText(name, &link_.description);
  }
  HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR dir, int size) override {
    return CopyText(link_.working_dir, dir, size);
  }
  HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR dir) override {
    return SetText(dir, &link_.working_dir);
  }
  HRESULT STDMETHODCALLTYPE GetArguments(LPSTR args, int size) override {
    return CopyText(link_.arguments, args, size);
  }
  HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR args) override {
    return SetText(args, &link_.arguments);
  }
  HRESULT STDMETHODCALLTYPE GetHotkey(WORD *hotkey) override {
    if (!hotkey) return E_INVALIDARG;
    *hotkey = link_.hotkey;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHotkey(WORD hotkey) override {
    link_.hotkey = hotkey;
    dirty_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetShowCmd(int *show) override {
    if (!show) return E_INVALIDARG;
    *show = link_.show_command;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetShowCmd(int show) override {
    link_.show_command = show;
    dirty_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR path, int size, int *index) override {
    if (!index) return E_INVALIDARG;
    HRESULT result = CopyText(link_.icon_location, path, size);
    if (SUCCEEDED(result)) *index = link_.icon_index;
    return result;
  }
  HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR path, int index) override {
    HRESULT result = SetText(path, &link_.icon_location);
    if (SUCCEEDED(result)) link_.icon_index = index;
    return result;
  }
  HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR path, DWORD reserved) override {
    return SetText(path, &link_.relative_path);
  }
  HRESULT STDMETHODCALLTYPE Resolve(HWND window, DWORD flags) override {
    return E_NOTIMPL;  // the machine has no link tracking to search with
  }
  HRESULT STDMETHODCALLTYPE SetPath(LPCSTR file) override {
    if (!file) return E_INVALIDARG;
    // The link keeps the full path, and what the target was at this moment.
    std::string full;
    DWORD error = 0;
    link_.target = file[0] && FullWindowsPath(file, &full, &error) ? full : std::string(file);
    link_.file_attributes = 0;
    link_.creation_time = link_.access_time = link_.write_time = 0;
    link_.file_size = 0;
    dirty_ = true;
    if (link_.target.empty()) return S_OK;
    // A target that does not exist is still set; the result tells.
    std::string host;
    struct stat info;
    if (!WindowsToHost(link_.target.c_str(), &host, &error) || stat(host.c_str(), &info) != 0) {
      return S_FALSE;
    }
    DWORD attributes = HostFileAttributes(host);
    link_.file_attributes = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
    link_.creation_time = link_.write_time = FileTimeOf(info.st_mtim);
    link_.access_time = FileTimeOf(info.st_atim);
    link_.file_size = (DWORD)info.st_size;
    return S_OK;
  }

  // IPersistFile
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID *clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShellLink;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(LPCWSTR file, DWORD mode) override {
    if (!file) return E_INVALIDARG;
    std::string host;
    DWORD error = 0;
    if (!WindowsToHost(ReadWide(file).c_str(), &host, &error)) return HRESULT_FROM_WIN32(error);
    DWORD attributes = HostFileAttributes(host);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return HRESULT_FROM_WIN32(ParentIsDirectory(host) ? ERROR_FILE_NOT_FOUND
                                                        : ERROR_PATH_NOT_FOUND);
    }
    std::string content;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !ReadWholeFile(host, &content)) {
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    ShellLinkData loaded;
    if (!DecodeShellLink((const uint8_t *)content.data(), content.size(), &loaded)) return E_FAIL;
    link_ = loaded;
    current_file_ = CopyWide(file);
    dirty_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Save(LPCWSTR file, BOOL remember) override {
    if (!file && current_file_.empty()) return E_INVALIDARG;
    std::vector<WCHAR> name = file ? CopyWide(file) : current_file_;
    std::string host;
    DWORD error = 0;
    if (!WindowsToHost(ReadWide(name.data()).c_str(), &host, &error)) {
      return HRESULT_FROM_WIN32(error);
    }
    // Creating the file needs its folder; an existing file must be writable.
    if (!ParentIsDirectory(host)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    DWORD attributes = HostFileAttributes(host);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    if (!WriteFileAtomic(host, EncodeShellLink(link_))) {
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    if (remember || !file) {
      current_file_ = name;
      dirty_ = false;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SaveCompleted(LPCWSTR file) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPWSTR *file) override {
    if (!file) return E_POINTER;
    *file = nullptr;
    if (current_file_.empty()) return S_FALSE;  // no file of its own yet
    size_t bytes = current_file_.size() * sizeof(WCHAR);
    *file = (LPWSTR)CoTaskMemAlloc(bytes);
    if (!*file) return E_OUTOFMEMORY;
    memcpy(*file, current_file_.data(), bytes);
    return S_OK;
  }

 private:
  ~ShellLink() {
    std::lock_guard<std::mutex> lock(g_links_mutex);
    g_links.erase(this);
  }
  HRESULT SetText(LPCSTR text, std::string *field) {
    if (!text) return E_INVALIDARG;
    *field = text;
    dirty_ = true;
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  ShellLinkData link_;
  std::vector<WCHAR> current_file_;  // with its terminator; empty when none
  bool dirty_ = false;
};

}  // namespace

IUnknown *NewShellLink() {
  ShellLink *link = new ShellLink;
  std::lock_guard<std::mutex> lock(g_links_mutex);
  g_links[link] = ++g_links_made;
  return static_cast<IShellLinkA *>(link);
}

void ListShellLinks(std::vector<std::string> &lines) {
  std::lock_guard<std::mutex> lock(g_links_mutex);
  std::map<unsigned long, const ShellLink *> made;
  for (const auto &kv : g_links) made[kv.second] = static_cast<const ShellLink *>(kv.first);
  for (const auto &kv : made)
    lines.push_back("com ShellLink#" + std::to_string(kv.first) + " refs " +
                    std::to_string(kv.second->References()));
}

std::string EncodeShellLink(const ShellLinkData &link) {
  bool on_drive = HasDrive(link.target);
  std::string relative = link.relative_path;
  if (!on_drive && relative.empty()) relative = link.target;
  DWORD flags = kIsUnicode;
  if (on_drive) flags |= kHasLinkInfo;
  if (!link.description.empty()) flags |= kHasName;
  if (!relative.empty()) flags |= kHasRelativePath;
  if (!link.working_dir.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.icon_location.empty()) flags |= kHasIconLocation;

  Writer out;
  out.Dword(kHeaderSize);
  out.Dword(CLSID_ShellLink.Data1);
  out.Word(CLSID_ShellLink.Data2);
  out.Word(CLSID_ShellLink.Data3);
  out.Bytes(CLSID_ShellLink.Data4, 8);
  out.Dword(flags);
  out.Dword(link.file_attributes);
  out.Qword(link.creation_time);
  out.Qword(link.access_time);
  out.Qword(link.write_time);
  out.Dword(link.file_size);
  out.Dword((DWORD)link.icon_index);
  out.Dword((DWORD)link.show_command);
  out.Word(link.hotkey);
  out.Word(0);   // reserved
  out.Dword(0);  // reserved
  out.Dword(0);  // reserved

  if (on_drive) {
    // The volume of a fixed drive, with an empty label, then the local base
    // path (the whole target) and an empty common path suffix.
    const DWORD volume_size = 0x10 + 1;
    DWORD base_offset = kLinkInfoHeaderSize + volume_size;
    DWORD suffix_offset = base_offset + (DWORD)link.target.size() + 1;
    DWORD total = suffix_offset + 1;
    out.Dword(total);
    out.Dword(kLinkInfoHeaderSize);
    out.Dword(kVolumeIdAndLocalBasePath);
    out.Dword(kLinkInfoHeaderSize);  // the volume follows the header
    out.Dword(base_offset);
    out.Dword(0);  // no network location
    out.Dword(suffix_offset);
    out.Dword(volume_size);
    out.Dword(kDriveFixed);
    out.Dword(0x4E540000u | (DWORD)toupper((unsigned char)link.target[0]));  // serial number
    out.Dword(0x10);  // the label follows
    out.Text("");
    out.Text(link.target);
    out.Text("");
  }
  if (flags & kHasName) out.CountedWide(link.description);
  if (flags & kHasRelativePath) out.CountedWide(relative);
  if (flags & kHasWorkingDir) out.CountedWide(link.working_dir);
  if (flags & kHasArguments) out.CountedWide(link.arguments);
  if (flags & kHasIconLocation) out.CountedWide(link.icon_location);
  out.Dword(0);  // terminal block
  return out.out();
}

bool DecodeShellLink(const uint8_t *data, size_t size, ShellLinkData *link) {
  Reader in(data, size);
  DWORD header_size = 0, flags = 0, file_size = 0, icon_index = 0, show = 0, reserved = 0;
  CLSID clsid;
  ShellLinkData result;
  if (!in.Dword(&header_size) || header_size != kHeaderSize || in.left() < sizeof(clsid.Data4) + 8) {
    return false;
  }
  in.Dword(&clsid.Data1);
  in.Word(&clsid.Data2);
  in.Word(&clsid.Data3);
  memcpy(clsid.Data4, data + in.pos(), 8);
  in.Skip(8);
  if (!SameGuid(clsid, CLSID_ShellLink) || !in.Dword(&flags) ||
      !in.Dword(&result.file_attributes) || !in.Qword(&result.creation_time) ||
      !in.Qword(&result.access_time) || !in.Qword(&result.write_time) || !in.Dword(&file_size) ||
      !in.Dword(&icon_index) || !in.Dword(&show) || !in.Word(&result.hotkey) ||
      !in.Skip(2) || !in.Dword(&reserved) || !in.Dword(&reserved)) {
    return false;
  }
  result.file_size = file_size;
  result.icon_index = (int)icon_index;
  result.show_command = (int)show;
  if (flags & kHasLinkTargetIdList) {
    WORD list_size;
    if (!in.Word(&list_size) || !in.Skip(list_size)) return false;
  }
  if (flags & kHasLinkInfo) {
    DWORD info_size = 0;
    Reader peek = in;
    if (!peek.Dword(&info_size) || info_size > in.left() ||
        !DecodeLinkInfo(data + in.pos(), info_size, &result.target)) {
      return false;
    }
    in.Skip(info_size);
  }
  bool unicode = (flags & kIsUnicode) != 0;
  if (((flags & kHasName) && !in.Counted(unicode, &result.description)) ||
      ((flags & kHasRelativePath) && !in.Counted(unicode, &result.relative_path)) ||
      ((flags & kHasWorkingDir) && !in.Counted(unicode, &result.working_dir)) ||
      ((flags & kHasArguments) && !in.Counted(unicode, &result.arguments)) ||
      ((flags & kHasIconLocation) && !in.Counted(unicode, &result.icon_location))) {
    return false;
  }
  // Extra data blocks, each led by its size, up to the terminal block
  // (a size below 4).
  for (;;) {
    DWORD block_size = 0;
    if (!in.Dword(&block_size)) return false;
    if (block_size < 4) break;
    if (!in.Skip(block_size - 4)) return false;
  }
  // A link without a drive target keeps it as its relative path.
  if (!(flags & kHasLinkInfo)) result.target = result.relative_path;
  *link = result;
  return true;
}

bool DescribeShellLink(const std::string &host_path, std::string *text, std::string *error) {
  std::string content;
  if (!ReadWholeFile(host_path, &content)) {
    *error = "cannot read " + host_path;
    return false;
  }
  ShellLinkData link;
  if (!DecodeShellLink((const uint8_t *)content.data(), content.size(), &link)) {
    *error = host_path + " is not a shell link";
    return false;
  }
  *text = "Target: " + link.target + "\nDescription: " + link.description + "\n";
  if (!link.arguments.empty()) *text += "Arguments: " + link.arguments + "\n";
  if (!link.working_dir.empty()) *text += "Working directory: " + link.working_dir + "\n";
  return true;
}

}  // namespace winsim
