// Traced calls of the component object library, and the shell link object
// wrapped so that the methods the program calls through its table are
// traced ("IShellLinkA.SetPath", "IPersistFile.Save", ...). The wrapper is
// made only while the trace is written; otherwise the program gets
// winsim's object itself.
#define WINSIM_TRACE_DEFINITIONS
#include "winsim/trace.h"

#include <string.h>

#include "trace/log.h"

using namespace winsim;

namespace {

// REFIID is a reference in C++, so the addresses taken are those of the identifiers themselves. A
// GUID is 16 bytes without padding, which makes a comparison of the raw bytes exact.
bool SameId(REFIID a, REFIID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

// The wrappers pass the real call as the second argument. It is evaluated before this function is
// entered, so the call has finished by the time its line is written. HRESULT is signed, and the
// cast keeps its bits: E_NOINTERFACE is written as 80004002.
HRESULT EndHresult(TraceCall *call, HRESULT result) {
  TraceResult(call, (uint32_t)result);
  return result;
}

// Stands in for the real IPersistFile and forwards each method to it. The methods do not test
// TraceOn, since a wrapper is made only while a call is being traced. The base interface fixes the
// order of the method table, so the order of the overrides here does not matter to the program.
struct TracedPersistFile final : IPersistFile {
  // Holds the references that the wrapper passes on to the real object. There is no destructor
  // that releases it, so Release has to do that.
  IPersistFile *real;
  ULONG count;

  // Takes over the reference that came with the pointer, which is why count starts at 1 and AddRef
  // is not called on the real object.
  explicit TracedPersistFile(IPersistFile *object) : real(object), count(1) {}

  // An identifier other than IID_IPersistFile leaves the real object's pointer in place, and calls
  // made through that pointer are not traced.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    TraceCall call;
    TraceBegin(&call, "IPersistFile.QueryInterface");
    TracePointer(&call, this);
    TraceGuid(&call, &iid);
    TracePointer(&call, object);
    HRESULT result = real->QueryInterface(iid, object);
    // The real object added a reference for the pointer it returned. That one is dropped and
    // AddRef takes a new one through the wrapper, so both counts rise by one: from 1 and 1 to 2
    // and 2. Since AddRef is itself traced, its line is written before the line of this query.
    if (result == S_OK && SameId(iid, IID_IPersistFile)) {
      real->Release();
      AddRef();
      *object = this;
    }
    return EndHresult(&call, result);
  }
  // Each reference to the wrapper is matched by one on the real object. The result is the
  // wrapper's own count, because the real object may also count references held through its other
  // interfaces.
  ULONG STDMETHODCALLTYPE AddRef() override {
    TraceCall call;
    TraceBegin(&call, "IPersistFile.AddRef");
    TracePointer(&call, this);
    real->AddRef();
    ULONG result = ++count;
    TraceResult(&call, result);
    return result;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    TraceCall call;
    TraceBegin(&call, "IPersistFile.Release");
    TracePointer(&call, this);
    real->Release();
    // The new count is kept in a local variable, since the member is gone after the delete. The
    // line is written first, and nothing touches the wrapper once it has been deleted.
    ULONG result = --count;
    TraceResult(&call, result);
    if (result == 0) delete this;
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID *clsid) override {
    TraceCall call;
    TraceBegin(&call, "IPersistFile.GetClassID");
    TracePointer(&call, this);
    TracePointer(&call, clsid);
    return EndHresult(&call, real->GetClassID(clsid));
  }
  // S_OK means that the object has changed since it was saved and S_FALSE that it has not, so
  // 00000000 in the trace stands for changed and 00000001 for unchanged.
  HRESULT STDMETHODCALLTYPE IsDirty() override {
    TraceCall call;
    TraceBegin(&call, "IPersistFile.IsDirty");
    TracePointer(&call, this);
    return EndHresult(&call, real->IsDirty());
  }
  HRESULT STDMETHODCALLTYPE Load(LPCWSTR file, DWORD mode) override {
    TraceCall call;
    TraceBegin(&call, "IPersistFile.Load");
    TracePointer(&call, this);
    TraceWideText(&call, file);
    TraceNumber(&call, mode);
    return EndHresult(&call, real->Load(file, mode));
  }
  // File names of IPersistFile are wide texts, hence TraceWideText, while the texts of IShellLinkA
  // are narrow and go through TraceText.
  HRESULT STDMETHODCALLTYPE Save(LPCWSTR file, BOOL remember) override {
    TraceCall call;
    TraceBegin(&call, "IPersistFile.Save");
    TracePointer(&call, this);
    TraceWideText(&call, file);
    TraceNumber(&call, (uint32_t)remember);
    return EndHresult(&call, real->Save(file, remember));
  }
  HRESULT STDMETHODCALLTYPE SaveCompleted(LPCWSTR file) override {
    TraceCall call;
    TraceBegin(&call, "IPersistFile.SaveCompleted");
    TracePointer(&call, this);
    TraceWideText(&call, file);
    return EndHresult(&call, real->SaveCompleted(file));
  }
  // The real object allocates the name and stores its pointer in file. The wrapper neither reads
  // nor frees it, so freeing it remains the program's task.
  HRESULT STDMETHODCALLTYPE GetCurFile(LPWSTR *file) override {
    TraceCall call;
    TraceBegin(&call, "IPersistFile.GetCurFile");
    TracePointer(&call, this);
    TracePointer(&call, file);
    return EndHresult(&call, real->GetCurFile(file));
  }
};

// Stands in for the shell link that CoCreateInstance returns. It forwards each method to the real
// link, and its QueryInterface extends the tracing to the link's IPersistFile, through which the
// program loads and saves it.
struct TracedShellLink final : IShellLinkA {
  IShellLinkA *real;
  ULONG count;

  // Adopts the reference that CoCreateInstance gave to the program, so the wrapper begins with a
  // count of 1 without calling AddRef.
  explicit TracedShellLink(IShellLinkA *object) : real(object), count(1) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.QueryInterface");
    TracePointer(&call, this);
    TraceGuid(&call, &iid);
    TracePointer(&call, object);
    HRESULT result = real->QueryInterface(iid, object);
    if (result == S_OK && object) {
      // The reference that the real query added passes to the new wrapper. Each such query makes a
      // separate wrapper, so two queries return different pointers, each with its own count of 1.
      if (SameId(iid, IID_IPersistFile)) {
        *object = new TracedPersistFile((IPersistFile *)*object);
      } else if (SameId(iid, IID_IShellLinkA) || SameId(iid, IID_IUnknown)) {
        real->Release();
        count++;
        *object = this;
      }
    }
    return EndHresult(&call, result);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.AddRef");
    TracePointer(&call, this);
    real->AddRef();
    ULONG result = ++count;
    TraceResult(&call, result);
    return result;
  }
  // As in the other wrapper, the result is copied and the line written before the delete, because
  // count cannot be read after it.
  ULONG STDMETHODCALLTYPE Release() override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.Release");
    TracePointer(&call, this);
    real->Release();
    ULONG result = --count;
    TraceResult(&call, result);
    if (result == 0) delete this;
    return result;
  }
  // file and data are outputs that are still unfilled when the arguments are recorded, so their
  // addresses are written and not the path. The other methods that fill a buffer do the same.
  HRESULT STDMETHODCALLTYPE GetPath(LPSTR file, int size, WIN32_FIND_DATAA *data,
                                    DWORD flags) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.GetPath");
    TracePointer(&call, this);
    TracePointer(&call, file);
    TraceNumber(&call, (uint32_t)size);
    TracePointer(&call, data);
    TraceNumber(&call, flags);
    return EndHresult(&call, real->GetPath(file, size, data, flags));
  }
  HRESULT STDMETHODCALLTYPE GetIDList(LPITEMIDLIST *list) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.GetIDList");
    TracePointer(&call, this);
    TracePointer(&call, list);
    return EndHresult(&call, real->GetIDList(list));
  }
  // An item list is binary data and not a text, so only its address is recorded.
  HRESULT STDMETHODCALLTYPE SetIDList(LPCITEMIDLIST list) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.SetIDList");
    TracePointer(&call, this);
    TracePointer(&call, list);
    return EndHresult(&call, real->SetIDList(list));
  }
  HRESULT STDMETHODCALLTYPE GetDescription(LPSTR name, int size) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.GetDescription");
    TracePointer(&call, this);
    TracePointer(&call, name);
    TraceNumber(&call, (uint32_t)size);
    return EndHresult(&call, real->GetDescription(name, size));
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR name) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.SetDescription");
    TracePointer(&call, this);
    TraceText(&call, name);
    return EndHresult(&call, real->SetDescription(name));
  }
  HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR dir, int size) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.GetWorkingDirectory");
    TracePointer(&call, this);
    TracePointer(&call, dir);
    TraceNumber(&call, (uint32_t)size);
    return EndHresult(&call, real->GetWorkingDirectory(dir, size));
  }
  HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR dir) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.SetWorkingDirectory");
    TracePointer(&call, this);
    TraceText(&call, dir);
    return EndHresult(&call, real->SetWorkingDirectory(dir));
  }
  HRESULT STDMETHODCALLTYPE GetArguments(LPSTR args, int size) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.GetArguments");
    TracePointer(&call, this);
    TracePointer(&call, args);
    TraceNumber(&call, (uint32_t)size);
    return EndHresult(&call, real->GetArguments(args, size));
  }
  HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR args) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.SetArguments");
    TracePointer(&call, this);
    TraceText(&call, args);
    return EndHresult(&call, real->SetArguments(args));
  }
  HRESULT STDMETHODCALLTYPE GetHotkey(WORD *hotkey) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.GetHotkey");
    TracePointer(&call, this);
    TracePointer(&call, hotkey);
    return EndHresult(&call, real->GetHotkey(hotkey));
  }
  // The key code is in the low byte and the modifiers are in the high byte: Ctrl+C is 0x0243,
  // widened to 00000243.
  HRESULT STDMETHODCALLTYPE SetHotkey(WORD hotkey) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.SetHotkey");
    TracePointer(&call, this);
    TraceNumber(&call, hotkey);
    return EndHresult(&call, real->SetHotkey(hotkey));
  }
  HRESULT STDMETHODCALLTYPE GetShowCmd(int *show) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.GetShowCmd");
    TracePointer(&call, this);
    TracePointer(&call, show);
    return EndHresult(&call, real->GetShowCmd(show));
  }
  HRESULT STDMETHODCALLTYPE SetShowCmd(int show) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.SetShowCmd");
    TracePointer(&call, this);
    TraceNumber(&call, (uint32_t)show);
    return EndHresult(&call, real->SetShowCmd(show));
  }
  HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR path, int size, int *index) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.GetIconLocation");
    TracePointer(&call, this);
    TracePointer(&call, path);
    TraceNumber(&call, (uint32_t)size);
    TracePointer(&call, index);
    return EndHresult(&call, real->GetIconLocation(path, size, index));
  }
  // A negative index names an icon by its resource number, and the cast keeps its bits: -5 is
  // written as fffffffb.
  HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR path, int index) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.SetIconLocation");
    TracePointer(&call, this);
    TraceText(&call, path);
    TraceNumber(&call, (uint32_t)index);
    return EndHresult(&call, real->SetIconLocation(path, index));
  }
  HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR path, DWORD reserved) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.SetRelativePath");
    TracePointer(&call, this);
    TraceText(&call, path);
    TraceNumber(&call, reserved);
    return EndHresult(&call, real->SetRelativePath(path, reserved));
  }
  // With SLR_NO_UI the high half of flags can hold a timeout in milliseconds: 100 ms gives
  // 00640001.
  HRESULT STDMETHODCALLTYPE Resolve(HWND window, DWORD flags) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.Resolve");
    TracePointer(&call, this);
    TracePointer(&call, window);
    TraceNumber(&call, flags);
    return EndHresult(&call, real->Resolve(window, flags));
  }
  HRESULT STDMETHODCALLTYPE SetPath(LPCSTR file) override {
    TraceCall call;
    TraceBegin(&call, "IShellLinkA.SetPath");
    TracePointer(&call, this);
    TraceText(&call, file);
    return EndHresult(&call, real->SetPath(file));
  }
};

}  // namespace

// A repeated call on the same thread returns S_FALSE, written as 00000001. That is still a success
// and needs its own CoUninitialize.
HRESULT WINAPI TracedCoInitialize(LPVOID reserved) {
  if (!TraceOn()) return CoInitialize(reserved);
  TraceCall call;
  TraceBegin(&call, "ole32.CoInitialize");
  TracePointer(&call, reserved);
  return EndHresult(&call, CoInitialize(reserved));
}

// There is no value to write, but the line must still be ended after the call, hence
// TraceNoResult.
void WINAPI TracedCoUninitialize(void) {
  if (!TraceOn()) return CoUninitialize();
  TraceCall call;
  TraceBegin(&call, "ole32.CoUninitialize");
  CoUninitialize();
  TraceNoResult(&call);
}

HRESULT WINAPI TracedCoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid,
                                      LPVOID *object) {
  if (!TraceOn()) return CoCreateInstance(clsid, outer, context, iid, object);
  TraceCall call;
  TraceBegin(&call, "ole32.CoCreateInstance");
  TraceGuid(&call, &clsid);
  TracePointer(&call, outer);
  TraceNumber(&call, context);
  TraceGuid(&call, &iid);
  TracePointer(&call, object);
  HRESULT result = CoCreateInstance(clsid, outer, context, iid, object);
  // Only a successful request for IID_IShellLinkA is wrapped; an object obtained under another
  // identifier is handed over as it is. The wrapper is converted to IShellLinkA before the pointer
  // loses its type, because the program will use it as that interface.
  if (call.on && result == S_OK && object && *object && SameId(iid, IID_IShellLinkA))
    *object = (IShellLinkA *)new TracedShellLink((IShellLinkA *)*object);
  return EndHresult(&call, result);
}
