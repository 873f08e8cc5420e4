// The sockets a libcurl handle holds open, so that its cleanup can be
// bounded. libcurl keeps the run's connection for the next mail and ends it
// at cleanup with QUIT, sent from a handle of its own that has none of our
// callbacks and waits for the reply as long as CURLOPT_SERVER_RESPONSE_TIMEOUT
// says, which must cover the reply to the end of a mail: ten minutes for a
// reply nothing depends on. Cleanup here cuts the connection once QUIT's own
// limit has passed.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <vector>

class CurlSockets {
public:
    // Opens and closes the handle's sockets through this object, which must
    // outlive the handle.
    void Attach(CURL* curl);

    // curl_easy_cleanup, with every socket still open after `limit` shut
    // down, so that a silent server ends the wait there.
    void CleanupWithin(CURL* curl, std::chrono::seconds limit);

private:
    static curl_socket_t Open(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int Close(void* user, curl_socket_t socket);
    void ShutDownAll();

    // Held while a socket is closed, so a shutdown never reaches a number
    // that has been reused since.
    std::mutex lock_;
    std::vector<curl_socket_t> open_;
};
