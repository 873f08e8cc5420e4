// A preloaded library that makes one kind of file-system call fail inside
// the real Sendwick process, from its n-th use on, for files under one
// folder only (the device root), so that the display connection, Qt and the
// rest of the system keep working. libfiu cannot do this here: it has no
// renameat2, link or stat points and would fail every socket read as well.
//
// Set by the environment:
//   SENDWICK_FAULT_SCOPE  host folder whose files the calls must touch
//   SENDWICK_FAULT_LOG    file that gets one line per call in scope:
//                         "<kind> <path>", or "FAIL <kind> <path>" when failed
//   SENDWICK_FAULT_KIND   open, read, pread, write, pwrite, fsync, fdatasync,
//                         rename, link, unlink, lseek, close or stat
//   SENDWICK_FAULT_NTH    the first call of that kind to fail (1 = the first);
//                         every later one fails too, as a full or dead disk would
//   SENDWICK_FAULT_ERRNO  the error those calls report (ENOSPC 28, EIO 5)
//   SENDWICK_FAULT_SWITCH a file: when set, those calls fail only while it
//                         exists, so a test can end the fault and go on
// Without SENDWICK_FAULT_KIND the library only logs.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int kMaxTrackedFd = 4096;

struct Settings {
    std::string scope;
    std::string kind;
    long nth = 0;
    int error = EIO;
    int logFd = -1;
    std::string faultSwitch;
};

std::once_flag settingsOnce;
Settings* settings = nullptr;
std::mutex stateMutex;
long callsOfKind = 0;
// Paths of open descriptors in scope, so descriptor calls can be matched.
std::array<std::string, kMaxTrackedFd> tracked;

// The next definition of a wrapped function, looked up at its first use.
// Not a guarded static: its guard would be held across dlsym, which waits
// for the loader's lock, and a library constructor running under that lock
// may call the same wrapper, which would then wait for the guard forever.
template <class Fn> class RealFunction {
public:
    constexpr explicit RealFunction(const char* name) : name_(name) {}

    template <class... Args> auto operator()(Args... args)
    {
        Fn fn = fn_.load(std::memory_order_acquire);
        if (!fn) {
            fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name_));
            fn_.store(fn, std::memory_order_release);
        }
        return fn(args...);
    }

private:
    const char* name_;
    std::atomic<Fn> fn_{nullptr};
};

// Shared by their wrappers and by the injector's own log.
constinit RealFunction<int (*)(const char*, int, ...)> realOpen("open");
constinit RealFunction<ssize_t (*)(int, const void*, size_t)> realWrite("write");

const Settings& Config()
{
    std::call_once(settingsOnce, [] {
        auto* s = new Settings;
        if (const char* scope = std::getenv("SENDWICK_FAULT_SCOPE"))
            s->scope = scope;
        if (const char* kind = std::getenv("SENDWICK_FAULT_KIND"))
            s->kind = kind;
        if (const char* nth = std::getenv("SENDWICK_FAULT_NTH"))
            s->nth = std::atol(nth);
        if (const char* error = std::getenv("SENDWICK_FAULT_ERRNO"))
            s->error = std::atoi(error);
        if (const char* faultSwitch = std::getenv("SENDWICK_FAULT_SWITCH"))
            s->faultSwitch = faultSwitch;
        if (const char* log = std::getenv("SENDWICK_FAULT_LOG")) {
            s->logFd = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
        settings = s;
    });
    return *settings;
}

// Read while the program has one thread: call_once holds its flag while the
// settings are read, and reading them may look up a function.
__attribute__((constructor)) void ReadSettingsAtLoad()
{
    Config();
}

bool InScope(const char* path)
{
    const Settings& s = Config();
    return path && !s.scope.empty() && std::strncmp(path, s.scope.c_str(), s.scope.size()) == 0;
}

std::string PathOf(int fd)
{
    std::lock_guard lock(stateMutex);
    return fd >= 0 && fd < kMaxTrackedFd ? tracked[static_cast<std::size_t>(fd)] : std::string();
}

void Track(int fd, const char* path)
{
    std::lock_guard lock(stateMutex);
    if (fd >= 0 && fd < kMaxTrackedFd)
        tracked[static_cast<std::size_t>(fd)] = path;
}

void Untrack(int fd)
{
    std::lock_guard lock(stateMutex);
    if (fd >= 0 && fd < kMaxTrackedFd)
        tracked[static_cast<std::size_t>(fd)].clear();
}

// Whether the fault is on: always, unless a switch file names when. Asked
// of the kernel directly, so that no call of ours is counted or failed.
bool SwitchedOn(const Settings& s)
{
    if (s.faultSwitch.empty())
        return true;
    const int saved = errno;
    const bool on = ::syscall(SYS_faccessat, AT_FDCWD, s.faultSwitch.c_str(), F_OK, 0) == 0;
    errno = saved;
    return on;
}

// Counts and logs a call in scope; true when it is to fail.
bool ShouldFail(const char* kind, const std::string& path)
{
    const Settings& s = Config();
    bool fail = false;
    {
        std::lock_guard lock(stateMutex);
        if (s.kind == kind)
            fail = s.nth > 0 && ++callsOfKind >= s.nth && SwitchedOn(s);
    }
    if (s.logFd >= 0) {
        const int saved = errno;
        const std::string line = std::string(fail ? "FAIL " : "") + kind + " " + path + "\n";
        // One write per line: O_APPEND keeps lines whole.
        if (realWrite(s.logFd, line.data(), line.size()) < 0)
            errno = saved;
        errno = saved;
    }
    return fail;
}

bool PathCallFails(const char* kind, const char* path)
{
    return InScope(path) && ShouldFail(kind, path);
}

bool FdCallFails(const char* kind, int fd)
{
    const std::string path = PathOf(fd);
    return !path.empty() && ShouldFail(kind, path);
}

int Refuse()
{
    errno = Config().error;
    return -1;
}

mode_t ModeArgument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The path a name opened under a folder descriptor stands for, when that
// folder was opened in scope; else the name as given.
std::string UnderFolder(int dirfd, const char* path)
{
    const std::string folder = path && path[0] != '/' ? PathOf(dirfd) : std::string();
    return folder.empty() ? std::string(path ? path : "") : folder + "/" + path;
}

template <class Fn> int OpenThrough(const char* path, Fn call)
{
    if (PathCallFails("open", path))
        return Refuse();
    const int fd = call();
    if (fd >= 0 && InScope(path))
        Track(fd, path);
    return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenThrough(path, [&] { return realOpen(path, flags, mode); });
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    static constinit RealFunction<int (*)(const char*, int, ...)> real("open64");
    return OpenThrough(path, [&] { return real(path, flags, mode); });
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    static constinit RealFunction<int (*)(int, const char*, int, ...)> real("openat");
    return OpenThrough(UnderFolder(dirfd, path).c_str(), [&] { return real(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    static constinit RealFunction<int (*)(int, const char*, int, ...)> real("openat64");
    return OpenThrough(UnderFolder(dirfd, path).c_str(), [&] { return real(dirfd, path, flags, mode); });
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static constinit RealFunction<ssize_t (*)(int, void*, size_t)> real("read");
    return FdCallFails("read", fd) ? Refuse() : real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    static constinit RealFunction<ssize_t (*)(int, void*, size_t, off_t)> real("pread");
    return FdCallFails("pread", fd) ? Refuse() : real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset)
{
    static constinit RealFunction<ssize_t (*)(int, void*, size_t, off64_t)> real("pread64");
    return FdCallFails("pread", fd) ? Refuse() : real(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    return FdCallFails("write", fd) ? Refuse() : realWrite(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    static constinit RealFunction<ssize_t (*)(int, const void*, size_t, off_t)> real("pwrite");
    return FdCallFails("pwrite", fd) ? Refuse() : real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset)
{
    static constinit RealFunction<ssize_t (*)(int, const void*, size_t, off64_t)> real("pwrite64");
    return FdCallFails("pwrite", fd) ? Refuse() : real(fd, buffer, count, offset);
}

int fsync(int fd)
{
    static constinit RealFunction<int (*)(int)> real("fsync");
    return FdCallFails("fsync", fd) ? Refuse() : real(fd);
}

int fdatasync(int fd)
{
    static constinit RealFunction<int (*)(int)> real("fdatasync");
    return FdCallFails("fdatasync", fd) ? Refuse() : real(fd);
}

off_t lseek(int fd, off_t offset, int whence)
{
    static constinit RealFunction<off_t (*)(int, off_t, int)> real("lseek");
    return FdCallFails("lseek", fd) ? Refuse() : real(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence)
{
    static constinit RealFunction<off64_t (*)(int, off64_t, int)> real("lseek64");
    return FdCallFails("lseek", fd) ? Refuse() : real(fd, offset, whence);
}

// Linux releases the descriptor whatever close() reports, so a failed close
// still closes.
int close(int fd)
{
    static constinit RealFunction<int (*)(int)> real("close");
    const bool fail = FdCallFails("close", fd);
    Untrack(fd);
    const int result = real(fd);
    return fail ? Refuse() : result;
}

int rename(const char* from, const char* to)
{
    static constinit RealFunction<int (*)(const char*, const char*)> real("rename");
    return PathCallFails("rename", from) ? Refuse() : real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static constinit RealFunction<int (*)(int, const char*, int, const char*)> real("renameat");
    return PathCallFails("rename", from) ? Refuse() : real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static constinit RealFunction<int (*)(int, const char*, int, const char*, unsigned int)> real("renameat2");
    return PathCallFails("rename", from) ? Refuse() : real(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to)
{
    static constinit RealFunction<int (*)(const char*, const char*)> real("link");
    return PathCallFails("link", to) ? Refuse() : real(from, to);
}

int unlink(const char* path)
{
    static constinit RealFunction<int (*)(const char*)> real("unlink");
    return PathCallFails("unlink", path) ? Refuse() : real(path);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    static constinit RealFunction<int (*)(int, const char*, int)> real("unlinkat");
    return PathCallFails("unlink", path) ? Refuse() : real(dirfd, path, flags);
}

int stat(const char* path, struct stat* info)
{
    static constinit RealFunction<int (*)(const char*, struct stat*)> real("stat");
    return PathCallFails("stat", path) ? Refuse() : real(path, info);
}

int stat64(const char* path, struct stat64* info)
{
    static constinit RealFunction<int (*)(const char*, struct stat64*)> real("stat64");
    return PathCallFails("stat", path) ? Refuse() : real(path, info);
}

int lstat(const char* path, struct stat* info)
{
    static constinit RealFunction<int (*)(const char*, struct stat*)> real("lstat");
    return PathCallFails("stat", path) ? Refuse() : real(path, info);
}

int lstat64(const char* path, struct stat64* info)
{
    static constinit RealFunction<int (*)(const char*, struct stat64*)> real("lstat64");
    return PathCallFails("stat", path) ? Refuse() : real(path, info);
}

}  // extern "C"
