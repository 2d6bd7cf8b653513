// Kernel objects behind HANDLE values: files, processes, threads.
#include <map>
#include <memory>
#include <mutex>

#include "core/left_open.h"
#include "core/machine.h"

namespace winsim {

namespace {

std::mutex g_handle_mutex;
std::map<uintptr_t, std::shared_ptr<KernelObject>> g_handles;
uintptr_t g_next_handle = 0x100;

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> lock(g_handle_mutex);
  uintptr_t value = g_next_handle;
  g_next_handle += 4;
  g_handles[value] = std::move(object);
  return (HANDLE)value;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, ObjectKind kind) {
  std::lock_guard<std::mutex> lock(g_handle_mutex);
  auto it = g_handles.find((uintptr_t)handle);
  if (it == g_handles.end() || it->second->kind != kind) return nullptr;
  return it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard<std::mutex> lock(g_handle_mutex);
    auto it = g_handles.find((uintptr_t)handle);
    if (it == g_handles.end()) return false;
    object = std::move(it->second);
    g_handles.erase(it);
  }
  return true;  // the object goes when its last user lets go of it
}

void ListKernelHandles(std::vector<std::string> &lines) {
  std::lock_guard<std::mutex> lock(g_handle_mutex);
  for (const auto &kv : g_handles) {
    const char *group = kv.second->kind == ObjectKind::File      ? "file"
                        : kv.second->kind == ObjectKind::Process ? "process"
                                                                 : "thread";
    lines.push_back(std::string(group) + " " + HandleText(kv.first));
  }
}

}  // namespace winsim
