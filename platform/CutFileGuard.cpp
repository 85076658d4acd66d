/*
 * Shares a fixed table of address ranges between ordinary threads and a SIGBUS handler.
 * guardMappedRange claims a free slot, installing the handler on first use; the handler looks up
 * the faulting address, maps a page of zeros over it and marks the slot. The handler takes no
 * lock, so a range is published to it by the order of the atomic stores. Ask mappedRangeCut before
 * unguarding, since a freed slot may be claimed again and its mark reset.
 */
#include "platform/CutFileGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace q7::platform {

namespace {

// Read lock-free by the signal handler; written under guardMutex.
struct GuardedRange {
  // 0 marks a free slot.
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
};
constexpr std::size_t kGuardedRanges = std::size_t{1} << 14;
std::array<GuardedRange, kGuardedRanges> guardedRanges;
std::mutex guardMutex;
std::once_flag handlerInstalled;
struct sigaction previousBusAction {};
std::uintptr_t guardPageSize = 4096;

void passOn(int signal, siginfo_t* info, void* context) {
  // The flag tells which of the two handler members is the valid one.
  if (previousBusAction.sa_flags & SA_SIGINFO) {
    if (previousBusAction.sa_sigaction != nullptr) {
      previousBusAction.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
    return;
  }
  // The default action: returning re-runs the read, which now ends the process.
  ::signal(signal, SIG_DFL);
}

extern "C" void onBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardedRange& range : guardedRanges) {
    const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= range.end.load(std::memory_order_acquire)) continue;
    // MAP_FIXED needs a page boundary: with 4096-byte pages, 0x12345 becomes 0x12000. Other cut
    // pages fault and are replaced on their own.
    const std::uintptr_t page = address / guardPageSize * guardPageSize;
    void* zeros = ::mmap(reinterpret_cast<void*>(page), guardPageSize, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    range.cut.store(true, std::memory_order_release);
    return;
  }
  passOn(signal, info, context);
}

void installHandler() {
  // Set before the handler goes in, because the handler divides by it.
  guardPageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  ::sigaction(SIGBUS, &action, &previousBusAction);
}

} // namespace

int guardMappedRange(const void* data, std::uint64_t size) {
  if (data == nullptr || size == 0) return -1;
  std::call_once(handlerInstalled, installHandler);
  std::lock_guard lock(guardMutex);
  for (std::size_t slot = 0; slot < guardedRanges.size(); ++slot) {
    GuardedRange& range = guardedRanges[slot];
    if (range.begin.load(std::memory_order_relaxed) != 0) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    range.cut.store(false, std::memory_order_relaxed);
    range.end.store(begin + size, std::memory_order_relaxed);
    // Stored last with release: a handler that loads this begin also sees the end and the cleared
    // mark.
    range.begin.store(begin, std::memory_order_release);
    return static_cast<int>(slot);
  }
  return -1;
}

void unguardMappedRange(int slot) {
  if (slot < 0) return;
  std::lock_guard lock(guardMutex);
  guardedRanges[static_cast<std::size_t>(slot)].begin.store(0, std::memory_order_release);
}

bool mappedRangeCut(int slot) {
  return slot >= 0 && guardedRanges[static_cast<std::size_t>(slot)].cut.load(std::memory_order_acquire);
}

} // namespace q7::platform
