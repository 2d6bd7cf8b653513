// The component object library, as far as the program uses it: per-thread
// initialisation and the creation of the one in-process class the machine
// registers, the shell's link object.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "core/left_open.h"
#include "core/machine.h"
#include "shell/shell_link.h"
#include "winsim/shell.h"

const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000,
                             {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000,
                              {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// How many times this thread has initialised the library and not yet
// uninitialised it.
thread_local int t_init_count = 0;
// The same over every thread, for the account of what the process left open.
std::atomic<int> g_init_count{0};

bool SameGuid(const GUID &a, const GUID &b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

HRESULT WINAPI CoInitialize(LPVOID reserved) {
  if (reserved) return E_INVALIDARG;
  g_init_count++;
  return t_init_count++ == 0 ? S_OK : S_FALSE;
}

void WINAPI CoUninitialize(void) {
  if (t_init_count > 0) {
    t_init_count--;
    g_init_count--;
  }
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid,
                                LPVOID *object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_init_count == 0) return CO_E_NOTINITIALIZED;
  // The link object is the machine's only class, served in process; the
  // fault switch takes its registration away.
  if (!SameGuid(clsid, CLSID_ShellLink) || !(context & CLSCTX_INPROC_SERVER) ||
      winsim::ConfigBool("faults", "shell_link_unavailable", false)) {
    return REGDB_E_CLASSNOTREG;
  }
  if (outer) return CLASS_E_NOAGGREGATION;
  IUnknown *link = winsim::NewShellLink();
  HRESULT result = link->QueryInterface(iid, object);
  link->Release();
  return result;
}

void winsim::ListComObjects(std::vector<std::string> &lines) {
  if (int depth = g_init_count.load()) lines.push_back("coinit depth " + std::to_string(depth));
  ListShellLinks(lines);
}

LPVOID WINAPI CoTaskMemAlloc(size_t size) { return malloc(size ? size : 1); }

void WINAPI CoTaskMemFree(LPVOID block) { free(block); }
