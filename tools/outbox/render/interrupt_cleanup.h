// The temporary file an export is writing is removed when the user stops
// the export (Ctrl-C, a closed terminal, kill), so no partial copy of a
// large mail is left behind; the signal then ends the process as it would
// have without us.
#pragma once

#include <string>

// While one of these lives, SIGINT, SIGTERM and SIGHUP remove `path`
// first. One at a time.
class RemovedOnInterrupt {
public:
    explicit RemovedOnInterrupt(const std::string& path);
    ~RemovedOnInterrupt();

    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
};
