// AfxSocketInit: the per-thread table of the framework's socket objects.
// Nothing of the socket layer starts here; the program opens no socket.
#include "platform/afx/sockets.h"

#include <memory>
#include <new>
#include <unordered_map>

namespace {

// Maps a socket to the framework object that handles its notifications.
struct SocketState {
    std::unordered_map<int, void*> sockets;
};

thread_local std::unique_ptr<SocketState> t_state;

}  // namespace

BOOL AfxSocketInit(WSADATA*)
{
    if (t_state)
        return TRUE;
    t_state.reset(new (std::nothrow) SocketState);
    return t_state ? TRUE : FALSE;
}

void AfxSocketTerm()
{
    t_state.reset();
}
