// The shell link the setup's own SaveShellLink writes, read back through
// the link object (IShellLinkA and IPersistFile::Load), and a save into a
// folder that does not exist.
#include <string.h>

#include "deploy/deploy.h"
#include "support.h"

using namespace platform_test;

namespace {

// The start of every shell link file: its header size and the link's class.
const unsigned char kLinkHeader[20] = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const DWORD kHasDescription = 0x04;
const DWORD kHasArguments = 0x20;

struct LinkRead {
  HRESULT load = E_FAIL;
  std::string path, description, arguments, working_directory;
  int show = -1;
};

LinkRead ReadLink(const std::string &link_path) {
  LinkRead read;
  CoInitialize(nullptr);
  IShellLinkA *link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 (LPVOID *)&link))) {
    IPersistFile *file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void **)&file))) {
      read.load = file->Load(WideText(link_path.c_str()).c_str(), STGM_READ);
      char text[MAX_PATH + 40];
      memset(text, 0x5A, sizeof text);
      if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) read.path = text;
      CHECK(text[MAX_PATH] == 0x5A);
      memset(text, 0x5A, sizeof text);
      if (SUCCEEDED(link->GetDescription(text, MAX_PATH))) read.description = text;
      CHECK(text[MAX_PATH] == 0x5A);
      if (SUCCEEDED(link->GetArguments(text, MAX_PATH))) read.arguments = text;
      if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) read.working_directory = text;
      int show = -1;
      if (SUCCEEDED(link->GetShowCmd(&show))) read.show = show;
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return read;
}

}  // namespace

PLATFORM_TEST(shell_link) {
  const std::string target = TestPath("qivtool.exe");
  const std::string link_path = TestPath("qivtool.lnk");
  CHECK(WriteWholeFile(target, "MZ tool"));

  CHECK_EQ(SaveShellLink(target.c_str(), link_path.c_str(), "qivtool.exe"), S_OK);
  std::string bytes;
  CHECK(ReadWholeFile(link_path, &bytes));
  if (CHECK(bytes.size() > 0x4C)) {
    CHECK(memcmp(bytes.data(), kLinkHeader, sizeof kLinkHeader) == 0);
    DWORD flags;
    memcpy(&flags, bytes.data() + 0x14, sizeof flags);
    CHECK(flags & kHasDescription);
    CHECK(!(flags & kHasArguments));
    // Nothing but the target and the description is set: the show command is
    // the normal one and there is no hot key.
    DWORD show;
    WORD hotkey;
    memcpy(&show, bytes.data() + 0x3C, sizeof show);
    memcpy(&hotkey, bytes.data() + 0x40, sizeof hotkey);
    CHECK_EQ(show, SW_SHOWNORMAL);
    CHECK_EQ(hotkey, 0);
  }

  LinkRead read = ReadLink(link_path);
  CHECK_EQ(read.load, S_OK);
  CHECK_STR(read.path.c_str(), target.c_str());
  CHECK_STR(read.description.c_str(), "qivtool.exe");
  CHECK_STR(read.arguments.c_str(), "");
  CHECK_STR(read.working_directory.c_str(), "");
  CHECK_EQ(read.show, SW_SHOWNORMAL);

  {
    // The setup counts a negative result as failure; nothing is written.
    ROW("a folder that does not exist");
    const std::string nowhere = TestPath("no folder\\qivtool.lnk");
    CHECK(FAILED(SaveShellLink(target.c_str(), nowhere.c_str(), "qivtool.exe")));
    CHECK(!Exists(nowhere));
  }
  {
    ROW("saved again over the first");
    CHECK_EQ(SaveShellLink(target.c_str(), link_path.c_str(), "another description"), S_OK);
    CHECK_STR(ReadLink(link_path).description.c_str(), "another description");
  }

  CHECK(DeleteFileA(link_path.c_str()));
  CHECK(DeleteFileA(target.c_str()));
}
