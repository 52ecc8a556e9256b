/* Preloaded into the program under test (LD_PRELOAD), this library makes chosen host calls
 * fail, come up short, or race with the program, as the environment says, so that each
 * end-to-end case is one row of a table.  Every other call passes to the C library untouched.
 *
 *   QXFAULT_CALL    the call: read (read or pread), write, lseek, create (open or openat with
 *                   O_CREAT), open (open or openat without O_CREAT), mkdir (mkdir or mkdirat),
 *                   close, futimens, utimensat, fchmodat, lsetxattr, mmap (of a file),
 *                   fchmod, fsetxattr, renameat (rename, renameat or renameat2, named by its
 *                   new path), flush (sync_file_range, fdatasync or fsync)
 *   QXFAULT_NAME    the last component of the path that the call names, or of the file that its
 *                   descriptor is open on; unset: any file but standard input, output and error;
 *                   a name that ends in "*" stands for every name that begins with the rest
 *   QXFAULT_SKIP    matching calls that pass untouched before the first fault (default 0)
 *   QXFAULT_COUNT   matching calls faulted from there on (default 1; 0: every later one)
 *   QXFAULT_ACTION  what a faulted call does:
 *     fail          (the default) fails with errno QXFAULT_ERRNO (a number) and does nothing,
 *                   except close, which closes the descriptor as Linux does and then fails
 *     short         read, pread or write moves at most QXFAULT_BYTES bytes
 *     link-before   moves whatever stands under the call's path aside (to the path and "~") and
 *                   puts a symbolic link to QXFAULT_TARGET there, then makes the call
 *     link-after    makes the call and, when it succeeded, makes the same swap
 *     hardlink-before  puts a hard link to QXFAULT_TARGET under the call's path, then makes
 *                   the call (another name of a file outside, appearing at the worst moment)
 *     rename-before renames QXFAULT_FROM to QXFAULT_TO, then makes the call
 *     cut-after     mmap maps the file, then cuts the file to QXFAULT_BYTES bytes, as another
 *                   program would while the mapping is in use
 *   QXFAULT_LOG     a file that gets one line per faulted call ("write BIG.BIN"), so that a
 *                   test knows its fault was met
 *   QXFAULT_HELLO   when set, "qxfault loaded" is written to standard error at load, so that a
 *                   test can tell whether the program can be interposed at all (a static
 *                   program cannot)
 *
 * The real functions are found with dlsym(RTLD_NEXT), behind the sanitizer runtime's own
 * interceptors where the program has them. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

enum call {
  CALL_NONE,
  CALL_READ,
  CALL_WRITE,
  CALL_LSEEK,
  CALL_CREATE,
  CALL_OPEN,
  CALL_MKDIR,
  CALL_CLOSE,
  CALL_FUTIMENS,
  CALL_UTIMENSAT,
  CALL_FCHMODAT,
  CALL_LSETXATTR,
  CALL_MMAP,
  CALL_FCHMOD,
  CALL_FSETXATTR,
  CALL_RENAMEAT,
  CALL_FLUSH,
};

static const char *const call_names[] = {
    "", "read", "write", "lseek", "create", "open", "mkdir", "close",
    "futimens", "utimensat", "fchmodat", "lsetxattr", "mmap",
    "fchmod", "fsetxattr", "renameat", "flush",
};

enum action { ACT_FAIL, ACT_SHORT, ACT_LINK_BEFORE, ACT_LINK_AFTER, ACT_RENAME_BEFORE, ACT_CUT_AFTER, ACT_HARDLINK_BEFORE };

static struct {
  int ready;
  enum call call;
  const char *name;
  long skip;
  long count;
  enum action action;
  int error;
  size_t bytes;
  const char *target;
  const char *from;
  const char *to;
  const char *log;
  long seen;  /* matching calls so far */
} fault;

static ssize_t (*real_read)(int, void *, size_t);
static ssize_t (*real_pread)(int, void *, size_t, off_t);
static ssize_t (*real_write)(int, const void *, size_t);
static off_t (*real_lseek)(int, off_t, int);
static int (*real_open)(const char *, int, ...);
static int (*real_openat)(int, const char *, int, ...);
static int (*real_mkdir)(const char *, mode_t);
static int (*real_mkdirat)(int, const char *, mode_t);
static int (*real_close)(int);
static int (*real_futimens)(int, const struct timespec[2]);
static int (*real_utimensat)(int, const char *, const struct timespec[2], int);
static int (*real_fchmodat)(int, const char *, mode_t, int);
static int (*real_lsetxattr)(const char *, const char *, const void *, size_t, int);
static int (*real_fchmod)(int, mode_t);
static int (*real_fsetxattr)(int, const char *, const void *, size_t, int);
static int (*real_renameat)(int, const char *, int, const char *);
static int (*real_renameat2)(int, const char *, int, const char *, unsigned);
static int (*real_sync_file_range)(int, off_t, off_t, unsigned);
static int (*real_fdatasync)(int);
static int (*real_fsync)(int);

static void *next_symbol(const char *name) {
  void *found = dlsym(RTLD_NEXT, name);
  if (found == NULL) {
    fprintf(stderr, "qxfault: the C library has no %s\n", name);
    abort();
  }
  return found;
}

static long number_of(const char *variable, long otherwise) {
  const char *text = getenv(variable);
  return text != NULL && *text != '\0' ? strtol(text, NULL, 10) : otherwise;
}

static void set_up(void) {
  if (fault.ready) return;
  real_read = next_symbol("read");
  real_pread = next_symbol("pread");
  real_write = next_symbol("write");
  real_lseek = next_symbol("lseek");
  real_open = next_symbol("open");
  real_openat = next_symbol("openat");
  real_mkdir = next_symbol("mkdir");
  real_mkdirat = next_symbol("mkdirat");
  real_close = next_symbol("close");
  real_futimens = next_symbol("futimens");
  real_utimensat = next_symbol("utimensat");
  real_fchmodat = next_symbol("fchmodat");
  real_lsetxattr = next_symbol("lsetxattr");
  real_fchmod = next_symbol("fchmod");
  real_fsetxattr = next_symbol("fsetxattr");
  real_renameat = next_symbol("renameat");
  real_renameat2 = next_symbol("renameat2");
  real_sync_file_range = next_symbol("sync_file_range");
  real_fdatasync = next_symbol("fdatasync");
  real_fsync = next_symbol("fsync");

  const char *call = getenv("QXFAULT_CALL");
  fault.call = CALL_NONE;
  for (size_t i = 1; call != NULL && i < sizeof call_names / sizeof call_names[0]; ++i) {
    if (strcmp(call, call_names[i]) == 0) fault.call = (enum call)i;
  }
  fault.name = getenv("QXFAULT_NAME");
  if (fault.name != NULL && *fault.name == '\0') fault.name = NULL;
  fault.skip = number_of("QXFAULT_SKIP", 0);
  fault.count = number_of("QXFAULT_COUNT", 1);
  fault.error = (int)number_of("QXFAULT_ERRNO", EIO);
  fault.bytes = (size_t)number_of("QXFAULT_BYTES", 1);
  const char *action = getenv("QXFAULT_ACTION");
  fault.action = ACT_FAIL;
  if (action != NULL) {
    if (strcmp(action, "short") == 0) fault.action = ACT_SHORT;
    if (strcmp(action, "link-before") == 0) fault.action = ACT_LINK_BEFORE;
    if (strcmp(action, "link-after") == 0) fault.action = ACT_LINK_AFTER;
    if (strcmp(action, "rename-before") == 0) fault.action = ACT_RENAME_BEFORE;
    if (strcmp(action, "cut-after") == 0) fault.action = ACT_CUT_AFTER;
    if (strcmp(action, "hardlink-before") == 0) fault.action = ACT_HARDLINK_BEFORE;
  }
  fault.target = getenv("QXFAULT_TARGET");
  fault.from = getenv("QXFAULT_FROM");
  fault.to = getenv("QXFAULT_TO");
  fault.log = getenv("QXFAULT_LOG");
  fault.ready = 1;
}

__attribute__((constructor)) static void announce(void) {
  set_up();
  if (getenv("QXFAULT_HELLO") != NULL) {
    static const char text[] = "qxfault loaded\n";
    (void)!real_write(STDERR_FILENO, text, sizeof text - 1);
  }
}

static const char *last_component(const char *path, char *room, size_t size) {
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  size_t start = length;
  while (start > 0 && path[start - 1] != '/') --start;
  size_t n = length - start < size - 1 ? length - start : size - 1;
  memcpy(room, path + start, n);
  room[n] = '\0';
  return room;
}

/* The name of the file a descriptor is open on, from /proc; "" when it has none. */
static const char *descriptor_name(int fd, char *room, size_t size) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) {
    room[0] = '\0';
    return room;
  }
  target[n] = '\0';
  return last_component(target, room, size);
}

static void note(enum call call, const char *name) {
  if (fault.log == NULL) return;
  const int saved = errno;
  const int fd = real_open(fault.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) {
    char text[512];
    const int n = snprintf(text, sizeof text, "%s %s\n", call_names[call], name);
    if (n > 0) (void)!real_write(fd, text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
    real_close(fd);
  }
  errno = saved;
}

/* Whether this call is one to fault: the chosen call, on the chosen name, within the chosen
 * range of matching calls.  A call on a descriptor is named by its file; standard input,
 * output and error are never faulted. */
static int strikes(enum call call, const char *path, int fd) {
  set_up();
  if (call != fault.call) return 0;
  char room[256];
  const char *name;
  if (path != NULL) {
    name = last_component(path, room, sizeof room);
  } else {
    if (fd <= STDERR_FILENO) return 0;
    name = descriptor_name(fd, room, sizeof room);
  }
  if (fault.name != NULL) {
    const size_t length = strlen(fault.name);
    const int prefix = length > 0 && fault.name[length - 1] == '*';
    if (prefix ? strncmp(name, fault.name, length - 1) != 0 : strcmp(name, fault.name) != 0) return 0;
  }
  const long index = fault.seen++;
  if (index < fault.skip) return 0;
  if (fault.count > 0 && index >= fault.skip + fault.count) return 0;
  note(call, name);
  return 1;
}

static int failed(void) {
  errno = fault.error;
  return -1;
}

/* Puts a symbolic link to QXFAULT_TARGET under path, relative to dirfd; what stood there is
 * moved aside to path~. */
static void plant_link(int dirfd, const char *path) {
  const int saved = errno;
  char aside[4096];
  snprintf(aside, sizeof aside, "%s~", path);
  (void)!real_renameat(dirfd, path, dirfd, aside);
  if (fault.target != NULL) (void)!symlinkat(fault.target, dirfd, path);
  errno = saved;
}

static void rename_now(void) {
  const int saved = errno;
  if (fault.from != NULL && fault.to != NULL) (void)!real_renameat(AT_FDCWD, fault.from, AT_FDCWD, fault.to);
  errno = saved;
}

/* Runs the actions that come before a faulted path call; returns 1 when the call is to fail
 * without being made. */
static int before_path_call(int dirfd, const char *path) {
  switch (fault.action) {
    case ACT_FAIL:
      return 1;
    case ACT_LINK_BEFORE:
      plant_link(dirfd, path);
      return 0;
    case ACT_RENAME_BEFORE:
      rename_now();
      return 0;
    case ACT_HARDLINK_BEFORE: {
      const int saved = errno;
      if (fault.target != NULL) (void)!linkat(AT_FDCWD, fault.target, dirfd, path, 0);
      errno = saved;
      return 0;
    }
    default:
      return 0;
  }
}

static int after_path_call(int dirfd, const char *path, int result) {
  if (fault.action == ACT_LINK_AFTER && result >= 0) plant_link(dirfd, path);
  return result;
}

/* ---- Reading, writing, seeking ---- */

static size_t shortened(size_t count) { return count < fault.bytes ? count : fault.bytes; }

ssize_t read(int fd, void *buffer, size_t count) {
  if (!strikes(CALL_READ, NULL, fd)) return real_read(fd, buffer, count);
  if (fault.action == ACT_SHORT) return real_read(fd, buffer, shortened(count));
  return failed();
}

ssize_t __read_chk(int fd, void *buffer, size_t count, size_t room) {
  (void)room;
  return read(fd, buffer, count);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
  if (!strikes(CALL_READ, NULL, fd)) return real_pread(fd, buffer, count, offset);
  if (fault.action == ACT_SHORT) return real_pread(fd, buffer, shortened(count), offset);
  return failed();
}

ssize_t pread64(int fd, void *buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset);
}

ssize_t write(int fd, const void *buffer, size_t count) {
  if (!strikes(CALL_WRITE, NULL, fd)) return real_write(fd, buffer, count);
  if (fault.action == ACT_SHORT) return real_write(fd, buffer, shortened(count));
  return failed();
}

off_t lseek(int fd, off_t offset, int whence) {
  if (!strikes(CALL_LSEEK, NULL, fd)) return real_lseek(fd, offset, whence);
  return failed();
}

off_t lseek64(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

/* ---- Opening and making ---- */

static int open_at(int dirfd, const char *path, int flags, mode_t mode) {
  const int struck = strikes((flags & O_CREAT) ? CALL_CREATE : CALL_OPEN, path, -1);
  if (struck && before_path_call(dirfd, path)) return failed();
  const int fd = real_openat(dirfd, path, flags, mode);
  return struck ? after_path_call(dirfd, path, fd) : fd;
}

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_at(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_at(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_at(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_at(dirfd, path, flags, mode);
}

int __open_2(const char *path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
int __open64_2(const char *path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char *path, int flags) { return open_at(dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char *path, int flags) { return open_at(dirfd, path, flags, 0); }

int mkdir(const char *path, mode_t mode) {
  const int struck = strikes(CALL_MKDIR, path, -1);
  if (struck && before_path_call(AT_FDCWD, path)) return failed();
  const int result = real_mkdir(path, mode);
  return struck ? after_path_call(AT_FDCWD, path, result) : result;
}

int mkdirat(int dirfd, const char *path, mode_t mode) {
  const int struck = strikes(CALL_MKDIR, path, -1);
  if (struck && before_path_call(dirfd, path)) return failed();
  const int result = real_mkdirat(dirfd, path, mode);
  return struck ? after_path_call(dirfd, path, result) : result;
}

/* ---- Closing, stamps, attributes ---- */

int close(int fd) {
  if (!strikes(CALL_CLOSE, NULL, fd)) return real_close(fd);
  real_close(fd);
  return failed();
}

int sync_file_range(int fd, off_t offset, off_t count, unsigned flags) {
  if (!strikes(CALL_FLUSH, NULL, fd)) return real_sync_file_range(fd, offset, count, flags);
  return failed();
}

int fdatasync(int fd) {
  if (!strikes(CALL_FLUSH, NULL, fd)) return real_fdatasync(fd);
  return failed();
}

int fsync(int fd) {
  if (!strikes(CALL_FLUSH, NULL, fd)) return real_fsync(fd);
  return failed();
}

int futimens(int fd, const struct timespec times[2]) {
  if (!strikes(CALL_FUTIMENS, NULL, fd)) return real_futimens(fd, times);
  return failed();
}

int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags) {
  const int struck = strikes(CALL_UTIMENSAT, path, -1);
  if (struck && before_path_call(dirfd, path)) return failed();
  const int result = real_utimensat(dirfd, path, times, flags);
  return struck ? after_path_call(dirfd, path, result) : result;
}

int fchmodat(int dirfd, const char *path, mode_t mode, int flags) {
  const int struck = strikes(CALL_FCHMODAT, path, -1);
  if (struck && before_path_call(dirfd, path)) return failed();
  const int result = real_fchmodat(dirfd, path, mode, flags);
  return struck ? after_path_call(dirfd, path, result) : result;
}

int lsetxattr(const char *path, const char *name, const void *value, size_t size, int flags) {
  const int struck = strikes(CALL_LSETXATTR, path, -1);
  if (struck && before_path_call(AT_FDCWD, path)) return failed();
  const int result = real_lsetxattr(path, name, value, size, flags);
  return struck ? after_path_call(AT_FDCWD, path, result) : result;
}

int fchmod(int fd, mode_t mode) {
  if (!strikes(CALL_FCHMOD, NULL, fd)) return real_fchmod(fd, mode);
  return failed();
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
  if (!strikes(CALL_FSETXATTR, NULL, fd)) return real_fsetxattr(fd, name, value, size, flags);
  return failed();
}

int renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
  const int struck = strikes(CALL_RENAMEAT, newpath, -1);
  if (struck && before_path_call(newdirfd, newpath)) return failed();
  const int result = real_renameat(olddirfd, oldpath, newdirfd, newpath);
  return struck ? after_path_call(newdirfd, newpath, result) : result;
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned flags) {
  const int struck = strikes(CALL_RENAMEAT, newpath, -1);
  if (struck && before_path_call(newdirfd, newpath)) return failed();
  const int result = real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
  return struck ? after_path_call(newdirfd, newpath, result) : result;
}

int rename(const char *oldpath, const char *newpath) { return renameat(AT_FDCWD, oldpath, AT_FDCWD, newpath); }

/* ---- Mapping ---- */

/* The mapping itself is made by the system call: the sanitizer runtime maps memory through
 * this symbol before anything here is set up, and a lookup of the C library's own then would
 * wait on the runtime's start. */
static void *real_mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  return (void *)syscall(SYS_mmap, address, length, protection, flags, fd, offset);
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (!fault.ready || (flags & MAP_ANONYMOUS) || fd <= STDERR_FILENO || !strikes(CALL_MMAP, NULL, fd))
    return real_mmap(address, length, protection, flags, fd, offset);
  if (fault.action != ACT_CUT_AFTER) {
    errno = fault.error;
    return MAP_FAILED;
  }
  void *const mapped = real_mmap(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED) {
    const int saved = errno;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int writer = real_open(path, O_WRONLY | O_CLOEXEC);
    if (writer >= 0) {
      (void)!ftruncate(writer, (off_t)fault.bytes);
      real_close(writer);
    }
    errno = saved;
  }
  return mapped;
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(address, length, protection, flags, fd, offset);
}
