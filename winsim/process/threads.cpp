// The run-time library's thread start and end under their Windows names.
// A thread gets a handle as _beginthread's threads do; the run-time library
// closes it when the thread ends, so nobody may rely on it afterwards.
#include <errno.h>
#include <limits.h>
#include <pthread.h>

#include <memory>

#include "core/clock.h"
#include "core/machine.h"
#include "process/process_internal.h"
#include "winsim/kernel.h"

namespace {

struct ThreadStart {
  void(__cdecl *start)(void *) = nullptr;
  void *argument = nullptr;
  HANDLE handle = nullptr;
  std::shared_ptr<winsim::Waitable> done;
};

// Runs when the thread's function returns and when _endthread unwinds the
// thread: the thread has ended.
struct ThreadEnd {
  explicit ThreadEnd(ThreadStart *s) : start(s) {}
  ~ThreadEnd() {
    start->done->Signal();
    winsim::RemoveHandle(start->handle);
    winsim::ClockThreadEnded();
  }
  ThreadStart *start;
};

void *RunThread(void *data) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(data));
  ThreadEnd end(start.get());
  start->start(start->argument);
  return nullptr;
}

}  // namespace

uintptr_t _beginthread(void(__cdecl *start)(void *), unsigned stack_size, void *argument) {
  if (!start) {
    errno = EINVAL;
    return (uintptr_t)-1;
  }
  // A machine whose process has run out of threads (machine.ini [faults]).
  if (winsim::ConfigBool("faults", "thread_start_fails", false)) {
    errno = EAGAIN;
    return (uintptr_t)-1;
  }
  auto object = std::make_shared<winsim::ThreadObject>();
  object->done = std::make_shared<winsim::Waitable>();
  auto *data = new ThreadStart;
  data->start = start;
  data->argument = argument;
  data->done = object->done;
  HANDLE handle = winsim::AddHandle(object);
  data->handle = handle;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  int rc = 0;
  if (stack_size != 0) {
    size_t size = stack_size < (unsigned)PTHREAD_STACK_MIN ? (size_t)PTHREAD_STACK_MIN : stack_size;
    rc = pthread_attr_setstacksize(&attributes, size);
  }
  pthread_t thread;
  winsim::ClockThreadStarted();
  if (rc == 0) rc = pthread_create(&thread, &attributes, RunThread, data);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    winsim::ClockThreadEnded();
    winsim::RemoveHandle(handle);
    delete data;
    errno = rc == EAGAIN ? EAGAIN : EINVAL;
    return (uintptr_t)-1;
  }
  return (uintptr_t)handle;  // the thread may have ended and freed DATA already
}

void _endthread(void) {
  // Unwinds the thread's stack, running the ThreadEnd above.
  pthread_exit(nullptr);
}
