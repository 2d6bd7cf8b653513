// The component object library and the shell's link object: creation and
// its failures, reference counts, and link files that Debian's lnkinfo and
// the object itself read back.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/shell_link.h"
#include "support/machine_fixture.h"
#include "winsim/files.h"
#include "winsim/kernel.h"
#include "winsim/shell.h"

namespace {

const char kPrograms[] = "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs";
const char kTarget[] =
    "C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax\\qivtool.exe";

std::vector<WCHAR> Wide(const std::string &text) {
  std::vector<WCHAR> wide(text.size() + 1);
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), (int)wide.size());
  return wide;
}

// The value of one "Name : value" line of lnkinfo's report.
std::string Field(const std::string &report, const std::string &name) {
  size_t at = report.find("\t" + name);
  if (at == std::string::npos) return "(no " + name + ")";
  size_t colon = report.find(": ", at);
  size_t end = report.find('\n', colon);
  return report.substr(colon + 2, end - colon - 2);
}

std::string RunLnkinfo(const std::string &host_path, int *status) {
  std::string command = "lnkinfo '" + host_path + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  std::string output;
  if (!pipe) {
    *status = -1;
    return output;
  }
  char chunk[512];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  *status = pclose(pipe);
  return output;
}

class ShellLinkTest : public testsupport::MachineTest {
 protected:
  // Saves a link as the setup program does; returns the result of the
  // first failing step or of the save.
  HRESULT SaveLikeTheProgram(const std::string &target, const std::string &link_path,
                             const std::string &description) {
    CoInitialize(nullptr);
    IShellLinkA *link = nullptr;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkA, (void **)&link);
    if (SUCCEEDED(result)) {
      link->SetPath(target.c_str());
      link->SetDescription(description.c_str());
      IPersistFile *file = nullptr;
      result = link->QueryInterface(IID_IPersistFile, (void **)&file);
      if (SUCCEEDED(result)) {
        WCHAR wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, link_path.c_str(), -1, wide, MAX_PATH);
        result = file->Save(wide, TRUE);
        EXPECT_EQ(1u, file->Release());
      }
      EXPECT_EQ(0u, link->Release());
    }
    CoUninitialize();
    return result;
  }

  // A new link object's file interface, loaded from LINK_PATH.
  HRESULT LoadLink(const std::string &link_path, IShellLinkA **link) {
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkA, (void **)link));
    IPersistFile *file = nullptr;
    EXPECT_EQ(S_OK, (*link)->QueryInterface(IID_IPersistFile, (void **)&file));
    HRESULT result = file->Load(Wide(link_path).data(), STGM_READ);
    file->Release();
    return result;
  }

  void SetUp() override {
    MachineTest::SetUp();
    // The program copies the tool before it makes the shortcut.
    mkdir(HostPath("C:\\Program Files\\Corvane Technologies").c_str(), 0755);
    mkdir(HostPath("C:\\Program Files\\Corvane Technologies\\Corvane Qiv Data Fax").c_str(), 0755);
    WriteFile(HostPath(kTarget), std::string(1234, 'x'));
    folder_ = std::string(kPrograms) + "\\Corvane Technologies";
    link_path_ = folder_ + "\\qivtool.lnk";
  }

  std::string folder_, link_path_;
};

TEST_F(ShellLinkTest, SavedAsTheProgramSavesItAndReadBack) {
  ASSERT_EQ(0, mkdir(HostPath(folder_).c_str(), 0755));
  ASSERT_EQ(S_OK, SaveLikeTheProgram(kTarget, link_path_, "qivtool.exe"));
  std::string host = HostPath(link_path_);
  ASSERT_TRUE(Exists(host));

  int status = 0;
  std::string report = RunLnkinfo(host, &status);
  ASSERT_EQ(0, status) << report;
  EXPECT_EQ(kTarget, Field(report, "Local path")) << report;
  EXPECT_EQ("qivtool.exe", Field(report, "Description")) << report;
  EXPECT_EQ("Fixed (3)", Field(report, "Drive type")) << report;
  EXPECT_EQ("1234 bytes", Field(report, "File size")) << report;

  CoInitialize(nullptr);
  IShellLinkA *link = nullptr;
  ASSERT_EQ(S_OK, LoadLink(link_path_, &link));
  char path[MAX_PATH + 8], description[64];
  memset(path, '#', sizeof path);
  memset(description, '#', sizeof description);
  EXPECT_EQ(S_OK, link->GetPath(path, MAX_PATH, nullptr, 0));
  EXPECT_STREQ(kTarget, path);
  EXPECT_EQ('#', path[strlen(kTarget) + 1]);
  EXPECT_EQ(S_OK, link->GetDescription(description, sizeof description));
  EXPECT_STREQ("qivtool.exe", description);
  link->Release();
  CoUninitialize();

  std::string text, error;
  ASSERT_TRUE(winsim::DescribeShellLink(host, &text, &error)) << error;
  EXPECT_EQ(std::string("Target: ") + kTarget + "\nDescription: qivtool.exe\n", text);
}

// The header holds what the target was when SetPath found it, as the
// documented format has it: its attributes, time of last write and size
// (a missing target leaves them 0), and the show command SW_SHOWNORMAL.
TEST_F(ShellLinkTest, TheHeaderHoldsWhatTheTargetWas) {
  ASSERT_EQ(0, mkdir(HostPath(folder_).c_str(), 0755));
  struct stat target;
  ASSERT_EQ(0, stat(HostPath(kTarget).c_str(), &target));
  const uint64_t written = 116444736000000000ull + (uint64_t)target.st_mtim.tv_sec * 10000000ull +
                           (uint64_t)target.st_mtim.tv_nsec / 100;
  const DWORD attributes = GetFileAttributesA(kTarget);
  ASSERT_EQ((DWORD)FILE_ATTRIBUTE_ARCHIVE, attributes);
  const std::string missing = std::string(kPrograms) + "\\gone.exe";
  for (const std::string &to : {std::string(kTarget), missing}) {
    SCOPED_TRACE(to);
    bool there = to == kTarget;
    ASSERT_EQ(S_OK, SaveLikeTheProgram(to, link_path_, "qivtool.exe"));
    std::string bytes = ReadFile(HostPath(link_path_));
    ASSERT_GE(bytes.size(), 0x4Cu);
    auto dword = [&](size_t at) {
      DWORD v;
      memcpy(&v, bytes.data() + at, sizeof v);
      return v;
    };
    uint64_t write_time;
    memcpy(&write_time, bytes.data() + 0x2C, sizeof write_time);
    EXPECT_EQ(there ? attributes : 0u, dword(0x18));
    EXPECT_EQ(there ? written : 0u, write_time);
    EXPECT_EQ(there ? 1234u : 0u, dword(0x34));
    EXPECT_EQ(1u, dword(0x3C));  // SW_SHOWNORMAL
    EXPECT_EQ(0u, dword(0x40) & 0xFFFF);  // no hot key
    int status = 0;
    std::string report = RunLnkinfo(HostPath(link_path_), &status);
    EXPECT_EQ(there ? "0x00000020" : "0x00000000", Field(report, "File attribute flags"))
        << report;
  }
}

TEST_F(ShellLinkTest, SavingOverAnExistingLinkReplacesIt) {
  ASSERT_EQ(0, mkdir(HostPath(folder_).c_str(), 0755));
  ASSERT_EQ(S_OK, SaveLikeTheProgram("C:\\old.exe", link_path_, "old"));
  ASSERT_EQ(S_OK, SaveLikeTheProgram(kTarget, link_path_, "qivtool.exe"));
  std::string text, error;
  ASSERT_TRUE(winsim::DescribeShellLink(HostPath(link_path_), &text, &error)) << error;
  EXPECT_EQ(std::string("Target: ") + kTarget + "\nDescription: qivtool.exe\n", text);
}

TEST_F(ShellLinkTest, SaveFailsWithoutItsFolderAndWritesNothing) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
            SaveLikeTheProgram(kTarget, link_path_, "qivtool.exe"));
  EXPECT_FALSE(Exists(HostPath(folder_)));
  EXPECT_FALSE(Exists(HostPath(link_path_)));
}

TEST_F(ShellLinkTest, SaveFailsOverAReadOnlyFile) {
  ASSERT_EQ(0, mkdir(HostPath(folder_).c_str(), 0755));
  WriteFile(HostPath(link_path_), "kept");
  ASSERT_TRUE(SetFileAttributesA(link_path_.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
            SaveLikeTheProgram(kTarget, link_path_, "qivtool.exe"));
  EXPECT_EQ("kept", ReadFile(HostPath(link_path_)));
}

TEST_F(ShellLinkTest, InitialisationIsCountedPerThread) {
  void *object = (void *)0x1;
  EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IShellLinkA, &object));
  EXPECT_EQ(nullptr, object);

  EXPECT_EQ(S_OK, CoInitialize(nullptr));
  EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
  std::thread other([] {
    void *elsewhere = (void *)0x1;
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_ShellLink, nullptr,
                                                    CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                                    &elsewhere));
    EXPECT_EQ(nullptr, elsewhere);
  });
  other.join();
  CoUninitialize();
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IShellLinkA, &object));
  EXPECT_EQ(0u, ((IShellLinkA *)object)->Release());
  CoUninitialize();
  EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IShellLinkA, &object));
  EXPECT_EQ(S_OK, CoInitialize(nullptr));  // a fresh start after the last uninitialise
  CoUninitialize();
}

TEST_F(ShellLinkTest, CreationFailures) {
  const CLSID kOtherClass = {0x00021400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const IID kOtherInterface = {0x000214F9, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  IUnknown *outer = (IUnknown *)0x1234;
  struct Row {
    const char *name;
    const CLSID &clsid;
    IUnknown *outer;
    DWORD context;
    const IID &iid;
    HRESULT expected;
  };
  const Row rows[] = {
      {"aggregation", CLSID_ShellLink, outer, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
       CLASS_E_NOAGGREGATION},
      {"unknown class", kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
       REGDB_E_CLASSNOTREG},
      {"local server only", CLSID_ShellLink, nullptr, 0x4, IID_IShellLinkA, REGDB_E_CLASSNOTREG},
      {"unknown interface", CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, kOtherInterface,
       E_NOINTERFACE},
  };
  CoInitialize(nullptr);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    void *object = (void *)0x1;
    EXPECT_EQ(row.expected, CoCreateInstance(row.clsid, row.outer, row.context, row.iid, &object));
    EXPECT_EQ(nullptr, object);
  }
  EXPECT_EQ(E_POINTER,
            CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                             nullptr));
  CoUninitialize();
}

TEST_F(ShellLinkTest, FaultSwitchUnregistersTheLinkObject) {
  SetConfig("faults", "shell_link_unavailable", "yes");
  ASSERT_EQ(0, mkdir(HostPath(folder_).c_str(), 0755));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, SaveLikeTheProgram(kTarget, link_path_, "qivtool.exe"));
  EXPECT_FALSE(Exists(HostPath(link_path_)));
}

TEST_F(ShellLinkTest, OneCountedObjectBehindBothInterfaces) {
  CoInitialize(nullptr);
  IUnknown *unknown = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   (void **)&unknown));
  IShellLinkA *link = nullptr;
  IPersistFile *file = nullptr;
  ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IShellLinkA, (void **)&link));
  ASSERT_EQ(S_OK, link->QueryInterface(IID_IPersistFile, (void **)&file));
  EXPECT_EQ(4u, file->AddRef());

  // Identity: IUnknown from either interface is the same pointer.
  IUnknown *from_link = nullptr, *from_file = nullptr;
  ASSERT_EQ(S_OK, link->QueryInterface(IID_IUnknown, (void **)&from_link));
  ASSERT_EQ(S_OK, file->QueryInterface(IID_IUnknown, (void **)&from_file));
  EXPECT_EQ(unknown, from_link);
  EXPECT_EQ(unknown, from_file);
  EXPECT_EQ(5u, from_link->Release());
  EXPECT_EQ(4u, from_file->Release());

  void *other = (void *)0x1;
  const IID kPersistStream = {0x00000109, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  EXPECT_EQ(E_NOINTERFACE, file->QueryInterface(kPersistStream, &other));
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(E_POINTER, link->QueryInterface(IID_IPersistFile, nullptr));

  CLSID clsid;
  EXPECT_EQ(S_OK, file->GetClassID(&clsid));
  EXPECT_EQ(0, memcmp(&clsid, &CLSID_ShellLink, sizeof clsid));

  // Setting the description through one interface shows in the other's state.
  EXPECT_EQ(S_FALSE, file->IsDirty());
  link->SetDescription("changed");
  EXPECT_EQ(S_OK, file->IsDirty());

  EXPECT_EQ(3u, file->Release());
  EXPECT_EQ(2u, file->Release());
  EXPECT_EQ(1u, link->Release());
  EXPECT_EQ(0u, unknown->Release());
  CoUninitialize();
}

TEST_F(ShellLinkTest, TextsAreCutToTheirRoom) {
  CoInitialize(nullptr);
  IShellLinkA *link = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IShellLinkA, (void **)&link));
  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(S_FALSE, link->GetPath(buffer, sizeof buffer, nullptr, 0));  // no path yet
  EXPECT_STREQ("", buffer);

  link->SetPath(kTarget);
  link->SetDescription("a description");
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(S_OK, link->GetPath(buffer, 8, nullptr, 0));
  EXPECT_STREQ("C:\\Prog", buffer);
  EXPECT_EQ('#', buffer[8]);
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(S_OK, link->GetDescription(buffer, 6));
  EXPECT_STREQ("a des", buffer);
  EXPECT_EQ('#', buffer[6]);
  EXPECT_EQ(E_INVALIDARG, link->SetPath(nullptr));
  // A target that does not exist is set all the same, and the result says so.
  EXPECT_EQ(S_FALSE, link->SetPath("C:\\absent\\tool.exe"));
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(S_OK, link->GetPath(buffer, sizeof buffer, nullptr, 0));
  EXPECT_STREQ("C:\\absent\\tool.", buffer);
  EXPECT_EQ(0u, link->Release());
  CoUninitialize();
}

TEST_F(ShellLinkTest, SaveRemembersItsFile) {
  ASSERT_EQ(0, mkdir(HostPath(folder_).c_str(), 0755));
  CoInitialize(nullptr);
  IShellLinkA *link = nullptr;
  IPersistFile *file = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IShellLinkA, (void **)&link));
  ASSERT_EQ(S_OK, link->QueryInterface(IID_IPersistFile, (void **)&file));
  LPWSTR name = (LPWSTR)0x1;
  EXPECT_EQ(S_FALSE, file->GetCurFile(&name));  // no file of its own yet
  EXPECT_EQ(nullptr, name);

  EXPECT_EQ(S_OK, link->SetPath(kTarget));
  std::string copy_path = folder_ + "\\copy.lnk";
  ASSERT_EQ(S_OK, file->Save(Wide(copy_path).data(), FALSE));
  EXPECT_EQ(S_OK, file->IsDirty());  // a copy leaves the object unsaved
  EXPECT_EQ(S_FALSE, file->GetCurFile(&name));
  EXPECT_EQ(nullptr, name);

  ASSERT_EQ(S_OK, file->Save(Wide(link_path_).data(), TRUE));
  EXPECT_EQ(S_FALSE, file->IsDirty());
  ASSERT_EQ(S_OK, file->GetCurFile(&name));
  EXPECT_EQ(Wide(link_path_), std::vector<WCHAR>(name, name + link_path_.size() + 1));
  CoTaskMemFree(name);

  // Saving with no name goes to the remembered file.
  link->SetDescription("second");
  ASSERT_EQ(S_OK, file->Save(nullptr, TRUE));
  std::string text, error;
  ASSERT_TRUE(winsim::DescribeShellLink(HostPath(link_path_), &text, &error)) << error;
  EXPECT_NE(std::string::npos, text.find("Description: second\n"));
  EXPECT_TRUE(Exists(HostPath(copy_path)));
  file->Release();
  link->Release();
  CoUninitialize();
}

TEST_F(ShellLinkTest, LoadRefusesWhatIsNotALink) {
  ASSERT_EQ(0, mkdir(HostPath(folder_).c_str(), 0755));
  ASSERT_EQ(S_OK, SaveLikeTheProgram(kTarget, link_path_, "qivtool.exe"));
  const std::string good = ReadFile(HostPath(link_path_));
  ASSERT_GT(good.size(), 0x60u);

  struct Row {
    const char *name;
    std::string bytes;
  };
  std::vector<Row> rows;
  rows.push_back({"empty", ""});
  rows.push_back({"text", "[InternetShortcut]\nURL=file:///C:/\n"});
  std::string wrong_size = good;
  wrong_size[0] = 0x4D;
  rows.push_back({"header size", wrong_size});
  std::string wrong_class = good;
  wrong_class[4] = 0x02;
  rows.push_back({"class", wrong_class});
  std::string long_info = good;
  long_info[0x4D] = 0x7F;  // LinkInfo size past the end of the file
  rows.push_back({"link info size", long_info});
  std::string long_name = good;
  size_t name_at = good.size() - 4 - 2 * strlen("qivtool.exe") - 2;
  long_name[name_at + 1] = 0x40;  // description count past the end
  rows.push_back({"description count", long_name});
  for (size_t cut = 0; cut < good.size(); cut++) {
    rows.push_back({"cut short", good.substr(0, cut)});
  }

  CoInitialize(nullptr);
  IShellLinkA *link = nullptr;
  ASSERT_EQ(S_OK, LoadLink(link_path_, &link));
  IPersistFile *file = nullptr;
  ASSERT_EQ(S_OK, link->QueryInterface(IID_IPersistFile, (void **)&file));
  std::string bad_path = folder_ + "\\bad.lnk";
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(std::string(rows[i].name) + " " + std::to_string(rows[i].bytes.size()));
    WriteFile(HostPath(bad_path), rows[i].bytes);
    ASSERT_EQ(E_FAIL, file->Load(Wide(bad_path).data(), STGM_READ));
    // The object keeps what it had.
    char path[MAX_PATH];
    ASSERT_EQ(S_OK, link->GetPath(path, MAX_PATH, nullptr, 0));
    ASSERT_STREQ(kTarget, path);
    std::string text, error;
    ASSERT_FALSE(winsim::DescribeShellLink(HostPath(bad_path), &text, &error));
  }
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            file->Load(Wide(folder_ + "\\absent.lnk").data(), STGM_READ));
  file->Release();
  link->Release();
  CoUninitialize();
}

TEST(ShellLinkFormat, EveryFieldSurvivesTheRoundTrip) {
  winsim::ShellLinkData link;
  link.target = "D:\\Tools\\t\xE9st.exe";
  link.description = "Caf\xE9 \x80 tool";
  link.working_dir = "D:\\Tools";
  link.arguments = "-x \"quoted\"";
  link.icon_location = "D:\\Tools\\icons.dll";
  link.icon_index = 3;
  link.show_command = 7;
  link.hotkey = 0x0641;
  link.file_attributes = FILE_ATTRIBUTE_ARCHIVE;
  link.creation_time = 0x01D0000000000001ull;
  link.access_time = 0x01D0000000000002ull;
  link.write_time = 0x01D0000000000003ull;
  link.file_size = 4096;
  std::string bytes = winsim::EncodeShellLink(link);
  winsim::ShellLinkData back;
  ASSERT_TRUE(winsim::DecodeShellLink((const uint8_t *)bytes.data(), bytes.size(), &back));
  EXPECT_EQ(link.target, back.target);
  EXPECT_EQ(link.description, back.description);
  EXPECT_EQ(link.working_dir, back.working_dir);
  EXPECT_EQ(link.arguments, back.arguments);
  EXPECT_EQ(link.icon_location, back.icon_location);
  EXPECT_EQ(3, back.icon_index);
  EXPECT_EQ(7, back.show_command);
  EXPECT_EQ(0x0641, back.hotkey);
  EXPECT_EQ((DWORD)FILE_ATTRIBUTE_ARCHIVE, back.file_attributes);
  EXPECT_EQ(link.creation_time, back.creation_time);
  EXPECT_EQ(link.access_time, back.access_time);
  EXPECT_EQ(link.write_time, back.write_time);
  EXPECT_EQ(4096u, back.file_size);

  // A target without a drive letter travels as the relative path.
  winsim::ShellLinkData unc;
  unc.target = "\\\\server\\share\\tool.exe";
  bytes = winsim::EncodeShellLink(unc);
  ASSERT_TRUE(winsim::DecodeShellLink((const uint8_t *)bytes.data(), bytes.size(), &back));
  EXPECT_EQ(unc.target, back.target);
}

}  // namespace
