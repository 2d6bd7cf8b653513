// Files: opening with the five dispositions and share modes, reading,
// writing, sizes, copies and deletion, with the attributes winsim keeps
// honoured whatever the host user may do.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/hot.h"
#include "core/machine.h"
#include "files/files_internal.h"
#include "files/followed.h"
#include "files/paths.h"
#include "winsim/kernel.h"

namespace winsim {

namespace {

// The sharing of every file this process holds open, as the counts of the
// opens that read, write or delete and of those that refuse others each.
// A process holds few files open at once: they are kept in a plain list,
// which a copy's open and close of its source change without allocating.
struct FileKey {
  unsigned long long device, inode;
  bool operator==(const FileKey &other) const {
    return device == other.device && inode == other.inode;
  }
};
struct Sharing {
  FileKey key{};
  int readers = 0, writers = 0, deleters = 0;
  int deny_read = 0, deny_write = 0, deny_delete = 0;
};
std::mutex g_share_mutex;
std::vector<Sharing> g_sharing;

// The entry of KEY, or null. Caller holds g_share_mutex.
Sharing *SharingLocked(const FileKey &key) {
  for (Sharing &s : g_sharing)
    if (s.key == key) return &s;
  return nullptr;
}

FileKey KeyOf(const struct stat &st) {
  return FileKey{(unsigned long long)st.st_dev, (unsigned long long)st.st_ino};
}

WINSIM_HOT
bool ConflictsLocked(const Sharing *open, bool read, bool write, bool del, DWORD share) {
  if (!open) return false;
  const Sharing &s = *open;
  return (read && s.deny_read) || (write && s.deny_write) || (del && s.deny_delete) ||
         (!(share & FILE_SHARE_READ) && s.readers) || (!(share & FILE_SHARE_WRITE) && s.writers) ||
         (!(share & FILE_SHARE_DELETE) && s.deleters);
}

// One open of a file, counted in the table while it lives. An open that
// neither reads, writes nor deletes (access 0) takes part in no sharing.
class ShareClaim {
 public:
  ShareClaim() = default;
  ShareClaim(const ShareClaim &) = delete;
  ShareClaim &operator=(const ShareClaim &) = delete;
  ~ShareClaim() { Release(); }

  WINSIM_HOT bool Take(const struct stat &st, bool read, bool write, bool del, DWORD share) {
    Release();
    if (!read && !write && !del) return true;
    FileKey key = KeyOf(st);
    std::lock_guard<std::mutex> lock(g_share_mutex);
    Sharing *open = SharingLocked(key);
    if (ConflictsLocked(open, read, write, del, share)) return false;
    if (!open) {
      g_sharing.emplace_back();
      open = &g_sharing.back();
      open->key = key;
    }
    Sharing &s = *open;
    s.readers += read;
    s.writers += write;
    s.deleters += del;
    s.deny_read += !(share & FILE_SHARE_READ);
    s.deny_write += !(share & FILE_SHARE_WRITE);
    s.deny_delete += !(share & FILE_SHARE_DELETE);
    held_ = true;
    key_ = key;
    read_ = read;
    write_ = write;
    del_ = del;
    share_ = share;
    return true;
  }

  WINSIM_HOT void Release() {
    if (!held_) return;
    held_ = false;
    std::lock_guard<std::mutex> lock(g_share_mutex);
    Sharing *open = SharingLocked(key_);
    if (!open) return;
    Sharing &s = *open;
    s.readers -= read_;
    s.writers -= write_;
    s.deleters -= del_;
    s.deny_read -= !(share_ & FILE_SHARE_READ);
    s.deny_write -= !(share_ & FILE_SHARE_WRITE);
    s.deny_delete -= !(share_ & FILE_SHARE_DELETE);
    if (s.readers == 0 && s.writers == 0 && s.deleters == 0) {
      s = g_sharing.back();  // the last entry takes its place
      g_sharing.pop_back();
    }
  }

 private:
  bool held_ = false;
  FileKey key_{};
  bool read_ = false, write_ = false, del_ = false;
  DWORD share_ = 0;
};

// A file handle: its own descriptor, so each handle has its own position.
struct FileObject : KernelObject {
  FileObject() : KernelObject(ObjectKind::File) {}
  ~FileObject() override {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  bool can_read = false, can_write = false;
  std::string host;
  ShareClaim claim;
  std::mutex io;
  bool archive_marked = false;
};

// A name ending in a separator, or a drive's root, asks for a directory:
// such a name opens no file.
DWORD DirectoryNameError(const ResolvedPath &path) {
  return path.IsDirectory() ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME;
}

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Copies all of IN, of SIZE bytes when it was opened, to OUT: in the kernel
// where the file system allows it, else through a large buffer.
WINSIM_HOT
bool CopyContent(int in, int out, off_t size, DWORD *error) {
  bool kernel_copy = true;
  off_t copied = 0;
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, (size_t)1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) {
      copied += n;
      if (copied >= size) return true;  // spares the call that would find the end
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      kernel_copy = false;
      break;
    }
    *error = ErrorFromErrno(errno);
    return false;
  }
  if (!kernel_copy) {
    std::vector<char> buffer((size_t)1 << 20);
    for (;;) {
      ssize_t n = read(in, buffer.data(), buffer.size());
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR) continue;
        *error = ErrorFromErrno(errno);
        return false;
      }
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(out, buffer.data() + done, (size_t)(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          *error = ErrorFromErrno(errno);
          return false;
        }
        done += w;
      }
    }
  }
  return true;
}

// A host descriptor closed when it goes out of scope.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Opens the existing file NAME for reading, as the source of a copy. The
// name nearly always exists as written, and then one open finds it; else
// the lookup without regard to case finds it or says why not, with the
// errors in Windows' order. PATH->windows_length is left 0 when the name
// was found as written: the copy has no use for it.
WINSIM_HOT
bool OpenSource(const char *name, ResolvedPath *path, int *fd, DWORD *error) {
  WindowsPathParts parts;
  std::shared_ptr<const Drive> drive;
  std::string exact;
  if (!ExactHostPath(name, &parts, &drive, &exact, error)) return false;
  if (!parts.trailing_separator && !parts.components.empty()) {
    // A link is not opened here: ResolvePath decides whether it may be followed.
    // Opened without blocking: a FIFO or a device behind the name must never
    // make the copy wait; only a regular file is a source.
    bool within = false;
    int in = OpenInDirectory(exact, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0, &drive->real,
                             &within);
    if (in >= 0) {
      if (fstat(in, &path->st) == 0 && !S_ISDIR(path->st.st_mode) && within) {
        if (!S_ISREG(path->st.st_mode)) {
          close(in);
          *error = ERROR_ACCESS_DENIED;
          return false;
        }
        path->windows_length = 0;
        path->host = std::move(exact);
        path->trailing_separator = false;
        path->is_root = false;
        path->parent_exists = true;
        path->exists = true;
        *fd = in;
        return true;
      }
      close(in);
    }
  }
  if (!ResolvePath(name, path, error)) return false;
  *error = path->trailing_separator || path->is_root ? DirectoryNameError(*path)
           : !path->parent_exists                     ? ERROR_PATH_NOT_FOUND
           : !path->exists                            ? ERROR_FILE_NOT_FOUND
           : !S_ISREG(path->st.st_mode)               ? ERROR_ACCESS_DENIED
                                                      : NO_ERROR;
  if (*error != NO_ERROR) return false;
  *fd = open(path->host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (*fd < 0) {
    *error = ErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(*fd);
    *fd = -1;
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}

}  // namespace

bool FileOpenConflicts(dev_t dev, ino_t ino, bool read, bool write, bool del, DWORD share) {
  std::lock_guard<std::mutex> lock(g_share_mutex);
  return ConflictsLocked(SharingLocked(FileKey{(unsigned long long)dev, (unsigned long long)ino}),
                         read, write, del, share);
}

}  // namespace winsim

using namespace winsim;

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                          HANDLE template_file) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (share_mode & ~(DWORD)(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)))
    return FailHandle(ERROR_INVALID_PARAMETER);
  ResolvedPath path;
  DWORD error = 0;
  if (!ResolvePath(name, &path, &error)) return FailHandle(error);
  if (path.trailing_separator || path.is_root) return FailHandle(DirectoryNameError(path));
  if (!path.parent_exists) return FailHandle(ERROR_PATH_NOT_FOUND);

  bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  bool del = (access & DELETE) != 0;
  int open_flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  // A file made here has the attributes asked for, and archive as every new
  // or rewritten file has.
  DWORD new_bits = (flags & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;

  auto file = std::make_shared<FileObject>();
  DWORD result_error = NO_ERROR;
  int fd;
  if (path.exists) {
    if (path.IsDirectory())
      return FailHandle(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
    if (disposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
    // A FIFO, socket or device node on the host is nothing a program of
    // the machine can open: refused as a directory is, never waited on.
    if (!S_ISREG(path.st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
    DWORD attributes = AttributesOf(path.host, path.st);
    bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && (write || del || truncate))
      return FailHandle(ERROR_ACCESS_DENIED);
    // Rewriting a hidden or system file must name those attributes again,
    // or CREATE_ALWAYS refuses it.
    if (disposition == CREATE_ALWAYS &&
        (((attributes & FILE_ATTRIBUTE_HIDDEN) && !(flags & FILE_ATTRIBUTE_HIDDEN)) ||
         ((attributes & FILE_ATTRIBUTE_SYSTEM) && !(flags & FILE_ATTRIBUTE_SYSTEM))))
      return FailHandle(ERROR_ACCESS_DENIED);
    if (!file->claim.Take(path.st, read, write, del, share_mode))
      return FailHandle(ERROR_SHARING_VIOLATION);
    // Opened without waiting, in case the name became a FIFO meanwhile.
    fd = open(path.host.c_str(), open_flags | O_NONBLOCK | (truncate ? O_TRUNC : 0));
    if (fd < 0) return FailHandle(errno == ENXIO ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    struct stat now;
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
      close(fd);
      return FailHandle(ERROR_ACCESS_DENIED);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (disposition == CREATE_ALWAYS)
      RecordAttributes(path.host, path.st, new_bits);
    else if (truncate)
      RecordAttributes(path.host, path.st, (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE);
    if (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) result_error = ERROR_ALREADY_EXISTS;
  } else {
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
      return FailHandle(ERROR_FILE_NOT_FOUND);
    fd = open(path.host.c_str(), open_flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return FailHandle(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !file->claim.Take(st, read, write, del, share_mode)) {
      close(fd);
      return FailHandle(ERROR_SHARING_VIOLATION);
    }
    RecordAttributes(path.host, st, new_bits);
  }
  if (flags & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file->fd = fd;
  file->can_read = read;
  file->can_write = write;
  file->host = path.host;
  HANDLE handle = AddHandle(file);
  SetLastError(result_error);
  return handle;
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD to_read, LPDWORD read_count,
                     LPOVERLAPPED overlapped) {
  // The count is cleared before anything is checked.
  if (read_count) *read_count = 0;
  auto file = std::static_pointer_cast<FileObject>(LookupHandle(handle, ObjectKind::File));
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  // Without an OVERLAPPED structure the count is required (Windows faults
  // writing through a null pointer); no handle here is opened overlapped.
  if (overlapped || !read_count) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->can_read) return Fail(ERROR_ACCESS_DENIED);
  if (to_read > 0 && !buffer) return Fail(kErrorNoAccess);
  std::lock_guard<std::mutex> lock(file->io);
  DWORD done = 0;
  while (done < to_read) {
    ssize_t n = read(file->fd, (char *)buffer + done, to_read - done);
    if (n == 0) break;  // the end of the file: success with what was read
    if (n < 0) {
      if (errno == EINTR) continue;
      *read_count = done;
      return Fail(ErrorFromErrno(errno));
    }
    done += (DWORD)n;
  }
  *read_count = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD to_write, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto file = std::static_pointer_cast<FileObject>(LookupHandle(handle, ObjectKind::File));
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped || !written) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->can_write) return Fail(ERROR_ACCESS_DENIED);
  if (to_write > 0 && !buffer) return Fail(kErrorNoAccess);
  std::lock_guard<std::mutex> lock(file->io);
  DWORD done = 0;
  while (done < to_write) {
    ssize_t n = write(file->fd, (const char *)buffer + done, to_write - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *written = done;
      return Fail(ErrorFromErrno(errno));
    }
    done += (DWORD)n;
  }
  *written = done;
  // A file that is changed is marked for the next backup.
  if (done > 0 && !file->archive_marked) {
    file->archive_marked = true;
    struct stat st;
    if (fstat(file->fd, &st) == 0) {
      DWORD bits = AttributesOf(file->host, st) & kKeptAttributes;
      RecordAttributes(file->host, st, bits | FILE_ATTRIBUTE_ARCHIVE);
    }
  }
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD size_high) {
  auto file = std::static_pointer_cast<FileObject>(LookupHandle(handle, ObjectKind::File));
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = (uint64_t)st.st_size;
  if (size_high) *size_high = (DWORD)(size >> 32);
  DWORD low = (DWORD)size;
  // A size whose lower half is 0xFFFFFFFF is told from a failure only by
  // the last error, which is then cleared.
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

WINSIM_HOT
BOOL WINAPI CopyFileA(LPCSTR existing, LPCSTR destination, BOOL fail_if_exists) {
  CallLooksOnce looks;
  // The source is opened first, as Windows opens it: its errors come before
  // any of the destination's.
  ResolvedPath source;
  DWORD error = 0;
  Descriptor in;
  if (!OpenSource(existing, &source, &in.fd, &error)) return Fail(error);

  ResolvedPath target;
  if (!ResolvePath(destination, &target, &error)) return Fail(error);
  if (target.trailing_separator || target.is_root) return Fail(DirectoryNameError(target));
  if (!target.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  AttributeSnapshot attributes = CurrentAttributes();
  DWORD source_bits = AttributesIn(attributes, source.host, source.st) & kKeptAttributes;
  if (target.exists) {
    if (fail_if_exists) return Fail(ERROR_FILE_EXISTS);
    if (target.IsDirectory()) return Fail(ERROR_ACCESS_DENIED);
    DWORD target_attributes = AttributesIn(attributes, target.host, target.st);
    if (target_attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
    // The copy takes the source's attributes; like CREATE_ALWAYS it will
    // not silently take hidden or system away from the file it replaces.
    if (((target_attributes & FILE_ATTRIBUTE_HIDDEN) && !(source_bits & FILE_ATTRIBUTE_HIDDEN)) ||
        ((target_attributes & FILE_ATTRIBUTE_SYSTEM) && !(source_bits & FILE_ATTRIBUTE_SYSTEM)))
      return Fail(ERROR_ACCESS_DENIED);
  }

  // The source is read with others allowed to read it and, where another
  // handle writes it already, to write it too: a file open for writing is
  // copied as it stands. The destination is written with others allowed to
  // read and write it, never to delete it. A copy onto itself is a sharing
  // violation: its source shares no writing.
  ShareClaim source_claim, target_claim;
  if (!source_claim.Take(source.st, true, false, false, FILE_SHARE_READ) &&
      !source_claim.Take(source.st, true, false, false, FILE_SHARE_READ | FILE_SHARE_WRITE))
    return Fail(ERROR_SHARING_VIOLATION);
  if (target.exists &&
      !target_claim.Take(target.st, false, true, false, FILE_SHARE_READ | FILE_SHARE_WRITE))
    return Fail(ERROR_SHARING_VIOLATION);

  // An existing destination is written over in place and then cut to the
  // new length: the result is the same as truncating first, without making
  // the file system free and allocate its blocks again.
  int out = OpenInDirectory(target.host,
                            O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (fail_if_exists ? O_EXCL : 0),
                            0666);
  if (out < 0) return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno));
  DWORD copy_bits = source_bits | FILE_ATTRIBUTE_ARCHIVE;
  bool record = copy_bits != FILE_ATTRIBUTE_ARCHIVE || RecordedIn(attributes, target.host);
  // An existing destination is only written once there is room for the
  // copy and its attributes: on a full disk the copy fails with the file
  // as it was. (Written in place, it keeps its inode, so its attributes
  // can be recorded first.)
  if (target.exists) {
    if (source.st.st_size > target.st.st_size &&
        fallocate(out, FALLOC_FL_KEEP_SIZE, 0, source.st.st_size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
      close(out);
      return Fail(kErrorDiskFull);
    }
    if (record && (error = RecordAttributes(target.host, target.st, copy_bits)) != 0) {
      close(out);
      return Fail(error);
    }
  }
  bool ok = CopyContent(in.fd, out, (off_t)source.st.st_size, &error);
  if (ok && target.exists) {
    off_t end = lseek(out, 0, SEEK_CUR);
    if (end < 0 || ftruncate(out, end) != 0) {
      error = ErrorFromErrno(errno);
      ok = false;
    }
  }
  // The copy keeps the source's time of last change.
  struct timespec times[2] = {source.st.st_atim, source.st.st_mtim};
  futimens(out, times);
  struct stat written;
  if (ok && record && fstat(out, &written) != 0) {
    error = ErrorFromErrno(errno);
    ok = false;
  }
  if (close(out) != 0 && ok) {
    error = ErrorFromErrno(errno);
    ok = false;
  }
  if (ok && record && !target.exists) error = RecordAttributes(target.host, written, copy_bits);
  if (!ok || error) {
    if (!target.exists) unlink(target.host.c_str());  // no half copy is left behind
    return Fail(error);
  }
  SetLastError(NO_ERROR);
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR name) {
  ResolvedPath path;
  DWORD error = 0;
  if (!ResolvePath(name, &path, &error)) return Fail(error);
  if (path.trailing_separator || path.is_root) return Fail(DirectoryNameError(path));
  if (!path.parent_exists) return Fail(ERROR_PATH_NOT_FOUND);
  if (!path.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (path.IsDirectory()) return Fail(ERROR_ACCESS_DENIED);
  if (AttributesOf(path.host, path.st) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  // Deleting opens the file for deletion, sharing everything: an open
  // handle that does not share deletion refuses it. (A handle that does
  // loses the name at once here, where Windows waits for its close.)
  if (FileOpenConflicts(path.st.st_dev, path.st.st_ino, false, false, true,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return Fail(ERROR_SHARING_VIOLATION);
  if (unlink(path.host.c_str()) != 0) return Fail(ErrorFromErrno(errno));
  ForgetAttributes(path.host);
  return TRUE;
}
