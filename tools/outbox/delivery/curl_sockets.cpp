/*
 * Keeps a list of the sockets curl has open, so that another thread can cut them while curl
 * blocks. Attach routes curl's opening and closing of sockets through that list, and CleanupWithin
 * uses it to bound curl_easy_cleanup.
 */
#include "tools/outbox/delivery/curl_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

void CurlSockets::Attach(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, Open);
    // curl keeps this bare pointer, so the object must outlive the handle's cleanup.
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, Close);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
}

curl_socket_t CurlSockets::Open(void* user, curlsocktype, curl_sockaddr* address)
{
    auto& self = *static_cast<CurlSockets*>(user);
    // Close-on-exec: a password or sendmail program started later must not
    // inherit the connection.
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        const std::lock_guard hold(self.lock_);
        self.open_.push_back(socket);
    }
    return socket;
}

int CurlSockets::Close(void* user, curl_socket_t socket)
{
    auto& self = *static_cast<CurlSockets*>(user);
    // Held across the close too, so ShutDownAll cannot hit a descriptor number already reused
    // elsewhere.
    const std::lock_guard hold(self.lock_);
    self.open_.erase(std::remove(self.open_.begin(), self.open_.end(), socket), self.open_.end());
    return ::close(socket);
}

void CurlSockets::ShutDownAll()
{
    const std::lock_guard hold(lock_);
    // Shutdown wakes a blocked call but leaves the descriptor for curl to close.
    for (const curl_socket_t socket : open_)
        ::shutdown(socket, SHUT_RDWR);
}

void CurlSockets::CleanupWithin(CURL* curl, std::chrono::seconds limit)
{
    bool connected = false;
    {
        const std::lock_guard hold(lock_);
        connected = !open_.empty();
    }
    if (!connected) {
        curl_easy_cleanup(curl);
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    std::thread cutter;
    try {
        cutter = std::thread([&] {
            std::unique_lock wait(doneLock);
            // With a limit of 5 s, a cleanup done after 2 s ends the wait; otherwise the sockets
            // are cut at 5 s.
            if (!doneSignal.wait_for(wait, limit, [&] { return done; }))
                ShutDownAll();
        });
    } catch (const std::system_error&) {
        // No thread to keep the limit: the connection is cut at once, as a
        // server that never answers QUIT would have it cut.
        ShutDownAll();
    }
    // Runs with lock_ free, since curl calls Close from here.
    curl_easy_cleanup(curl);
    if (!cutter.joinable())
        return;
    {
        const std::lock_guard hold(doneLock);
        done = true;
    }
    doneSignal.notify_one();
    // The thread uses this frame's locals, so it must end first.
    cutter.join();
}
