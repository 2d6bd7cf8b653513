// Traced calls of the service control manager.
#define WINSIM_TRACE_DEFINITIONS
#include "winsim/trace.h"

#include "trace/log.h"

using namespace winsim;

// Calls that return a handle end with TracePointerResult, which keeps its full width; the BOOL
// calls further down end with TraceResult. A null machine or database, which means this computer
// and the default database, is recorded as a number by TraceText. A null result means failure, and
// the line then carries the last error if the call set it.
SC_HANDLE WINAPI TracedOpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
  if (!TraceOn()) return OpenSCManagerA(machine, database, access);
  TraceCall call;
  TraceBegin(&call, "advapi32.OpenSCManagerA");
  TraceText(&call, machine);
  TraceText(&call, database);
  TraceNumber(&call, access);
  SC_HANDLE result = OpenSCManagerA(machine, database, access);
  TracePointerResult(&call, result);
  return result;
}

SC_HANDLE WINAPI TracedCreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name,
                                      DWORD access, DWORD service_type, DWORD start_type,
                                      DWORD error_control, LPCSTR binary_path,
                                      LPCSTR load_order_group, LPDWORD tag_id,
                                      LPCSTR dependencies, LPCSTR account, LPCSTR password) {
  // This branch and the traced one must pass the same thirteen arguments in the same order, or the
  // program would behave differently once it is traced.
  if (!TraceOn())
    return CreateServiceA(manager, name, display_name, access, service_type, start_type,
                          error_control, binary_path, load_order_group, tag_id, dependencies,
                          account, password);
  TraceCall call;
  TraceBegin(&call, "advapi32.CreateServiceA");
  // The trace functions take no parameter names, so only the order of these steps ties a value to
  // its parameter. A service in its own process, started on demand with normal error control,
  // gives 00000010, 00000003, 00000001 after the access value.
  TracePointer(&call, manager);
  TraceText(&call, name);
  TraceText(&call, display_name);
  TraceNumber(&call, access);
  TraceNumber(&call, service_type);
  TraceNumber(&call, start_type);
  TraceNumber(&call, error_control);
  TraceText(&call, binary_path);
  TraceText(&call, load_order_group);
  TracePointer(&call, tag_id);
  TraceText(&call, dependencies);
  TraceText(&call, account);
  TraceText(&call, password);
  SC_HANDLE result =
      CreateServiceA(manager, name, display_name, access, service_type, start_type,
                     error_control, binary_path, load_order_group, tag_id, dependencies,
                     account, password);
  TracePointerResult(&call, result);
  return result;
}

SC_HANDLE WINAPI TracedOpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
  if (!TraceOn()) return OpenServiceA(manager, name, access);
  TraceCall call;
  TraceBegin(&call, "advapi32.OpenServiceA");
  TracePointer(&call, manager);
  TraceText(&call, name);
  TraceNumber(&call, access);
  SC_HANDLE result = OpenServiceA(manager, name, access);
  TracePointerResult(&call, result);
  return result;
}

// arguments is an array of text pointers, of which only the address is recorded; argument_count
// tells how many texts it holds. With a count of 0 the array may be null.
BOOL WINAPI TracedStartServiceA(SC_HANDLE service, DWORD argument_count, LPCSTR *arguments) {
  if (!TraceOn()) return StartServiceA(service, argument_count, arguments);
  TraceCall call;
  TraceBegin(&call, "advapi32.StartServiceA");
  TracePointer(&call, service);
  TraceNumber(&call, argument_count);
  TracePointer(&call, arguments);
  BOOL result = StartServiceA(service, argument_count, arguments);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// status is filled in by the call, so the service's new state is not in the line, only the address
// that receives it.
BOOL WINAPI TracedControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  if (!TraceOn()) return ControlService(service, control, status);
  TraceCall call;
  TraceBegin(&call, "advapi32.ControlService");
  TracePointer(&call, service);
  TraceNumber(&call, control);
  TracePointer(&call, status);
  BOOL result = ControlService(service, control, status);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// Deletion only marks the service; the handle stays open, so a trace normally shows
// CloseServiceHandle for the same value afterwards.
BOOL WINAPI TracedDeleteService(SC_HANDLE service) {
  if (!TraceOn()) return DeleteService(service);
  TraceCall call;
  TraceBegin(&call, "advapi32.DeleteService");
  TracePointer(&call, service);
  BOOL result = DeleteService(service);
  TraceResult(&call, (uint32_t)result);
  return result;
}

// Handles of the manager and of services are both closed here. Matching the value with an earlier
// result tells which kind it was.
BOOL WINAPI TracedCloseServiceHandle(SC_HANDLE handle) {
  if (!TraceOn()) return CloseServiceHandle(handle);
  TraceCall call;
  TraceBegin(&call, "advapi32.CloseServiceHandle");
  TracePointer(&call, handle);
  BOOL result = CloseServiceHandle(handle);
  TraceResult(&call, (uint32_t)result);
  return result;
}
