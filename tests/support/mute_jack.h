// support/mute_jack.h -- a JACK server that accepts connections and never answers: a listening
// Unix socket where libjack looks for the server of that name, never read. A client that
// connects waits for a reply for ever, as with a hung server. Removed with the object.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

struct MuteJackServer {
    std::string name;                     // for JACK_DEFAULT_SERVER
    std::string path;                     // the socket
    int fd = -1;
    explicit MuteJackServer(const std::string& tag = "") {
        name = "kedro-mute-" + std::to_string(getpid()) + tag;
        path = "/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0";
        unlink(path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    ~MuteJackServer() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
    MuteJackServer(const MuteJackServer&) = delete;
    MuteJackServer& operator=(const MuteJackServer&) = delete;
    bool ok() const { return fd >= 0; }
};
