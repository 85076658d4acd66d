/*
 * Keeps the table of real system calls and an atomic pointer to the table in use, which
 * fileCalls() reads and ScopedFileCalls swaps. Scopes nest like a stack: each puts back the table
 * it displaced, so they must end in reverse order.
 */
#include "platform/FileCalls.h"

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <unistd.h>

#include <atomic>

namespace q7::platform {

namespace {

const FileCalls kSystemCalls = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .close = ::close,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .fsync = ::fsync,
    .ftruncate = ::ftruncate,
    .fchmod = ::fchmod,
    .stat = [](const char* path, struct stat* info) { return ::stat(path, info); },
    .fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); },
    .rename = ::rename,
    .renameat2 = [](const char* from, const char* to,
                    unsigned int flags) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags); },
    .link = ::link,
    .unlink = ::unlink,
    .rmdir = ::rmdir,
    .mkdir = ::mkdir,
};

std::atomic<const FileCalls*> current{&kSystemCalls};

} // namespace

const FileCalls& systemFileCalls() { return kSystemCalls; }

const FileCalls& fileCalls() { return *current.load(std::memory_order_acquire); }

// One exchange both installs the new table and fetches the old, so no swap by another thread slips
// between.
ScopedFileCalls::ScopedFileCalls(const FileCalls& calls)
    : previous_(current.exchange(&calls, std::memory_order_acq_rel)) {}

ScopedFileCalls::~ScopedFileCalls() { current.store(previous_, std::memory_order_release); }

} // namespace q7::platform
