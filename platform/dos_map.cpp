// Files mapped into memory for reading. A mapped file that shrinks, or that the host cannot
// read, raises SIGBUS at the first look past what is left; the handler puts a page of zeros
// in the place of the lost one and notes the failure, so the reader goes on to the end of
// its step and then finds the failure by DosMappedReadFailed, as it would find a failed read.

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/dos.h"
#include "platform/dos_host.h"

namespace {

std::atomic<std::uintptr_t> MapStart{0};  // 0: nothing is mapped
std::atomic<std::size_t> MapLength{0};
std::atomic<bool> MapFailed{false};
DosHandle MapHandle = kNoHandle;
std::uintptr_t PageSize = 4096;
std::atomic<bool> HandlerInstalled{false};
struct sigaction PreviousAction {};

void OnBusError(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t start = MapStart.load();
  if (start != 0 && address - start < MapLength.load()) {
    void* const page = reinterpret_cast<void*>(address & ~(PageSize - 1));
    if (mmap(page, PageSize, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
      MapFailed.store(true);
      return;
    }
  }
  // Not a look into the mapping: the fault is the program's own, or the signal was sent. The
  // action that was there before is put back; it meets a fault when the instruction is tried
  // again, and a sent signal when it is sent once more.
  sigaction(SIGBUS, &PreviousAction, nullptr);
  HandlerInstalled.store(false);
  if (info->si_code <= 0) raise(SIGBUS);
}

bool InstallHandler() {
  if (HandlerInstalled.load()) return true;
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &PreviousAction) != 0) return false;
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) PageSize = static_cast<std::uintptr_t>(page);
  HandlerInstalled.store(true);
  return true;
}

}  // namespace

std::span<const std::uint8_t> DosMapFile(DosHandle handle, std::uint32_t size) {
  DosUnmapFile();
  struct stat info {};
  if (size == 0 || fstat(handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(size))
    return {};
  if (!InstallHandler()) return {};
  void* const start = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, handle, 0);
  if (start == MAP_FAILED) return {};
  MapFailed.store(false);
  MapLength.store(size);
  MapStart.store(reinterpret_cast<std::uintptr_t>(start));
  MapHandle = handle;
  return {static_cast<const std::uint8_t*>(start), size};
}

void DosUnmapFile() {
  const std::uintptr_t start = MapStart.load();
  if (start == 0) return;
  MapStart.store(0);
  munmap(reinterpret_cast<void*>(start), MapLength.load());
  MapLength.store(0);
  MapHandle = kNoHandle;
}

std::span<const std::uint8_t> DosMapping() {
  const std::uintptr_t start = MapStart.load();
  if (start == 0) return {};
  return {reinterpret_cast<const std::uint8_t*>(start), MapLength.load()};
}

bool DosMappedReadFailed() { return MapFailed.load(); }

void UnmapFileOf(DosHandle handle) {
  if (handle == MapHandle) DosUnmapFile();
}
