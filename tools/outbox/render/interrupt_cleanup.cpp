// The handler does only what is safe in one: unlink the armed path, put
// the default action back and raise the signal again.
#include "tools/outbox/render/interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

char armedPath[PATH_MAX];
volatile sig_atomic_t armed = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveAndRaise(int signal)
{
    if (armed)
        unlink(armedPath);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void InstallOnce()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = RemoveAndRaise;
        sigemptyset(&action.sa_mask);
        for (int signal : kSignals)
            sigaddset(&action.sa_mask, signal);
        for (int signal : kSignals) {
            struct sigaction previous {};
            sigaction(signal, nullptr, &previous);
            // A signal ignored when we started (nohup) stays ignored.
            if (previous.sa_handler != SIG_IGN)
                sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

}  // namespace

RemovedOnInterrupt::RemovedOnInterrupt(const std::string& path)
{
    InstallOnce();
    if (path.size() < sizeof armedPath) {
        std::memcpy(armedPath, path.c_str(), path.size() + 1);
        armed = 1;
    }
}

RemovedOnInterrupt::~RemovedOnInterrupt()
{
    armed = 0;
}
