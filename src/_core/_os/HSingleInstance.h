#pragma once

#include <functional>
#include <string>
#include <thread>

// One running instance of an application per user. The first start holds a lock and listens on
// a socket in a folder only the user can enter; a later start finds the lock taken, asks the
// running instance to come to the front, and ends.
class HSingleInstance {
public:
    enum class Claim { First, HandedOver, Failed };

    explicit HSingleInstance(const std::string& applicationId);
    // Stops listening and removes the socket.
    ~HSingleInstance();
    HSingleInstance(const HSingleInstance&) = delete;
    HSingleInstance& operator=(const HSingleInstance&) = delete;

    // `Failed` (logged) when the folder or the socket cannot be made: the start goes on alone.
    Claim claim();
    // After `First`: calls `present` on a thread of its own for each later start; nothing after
    // `Failed`.
    void listen(std::function<void()> present);

private:
    std::string folder;
    std::string lockName;
    std::string socketName;
    int folderFd = -1;
    int lockFd = -1;
    int listenFd = -1;
    std::thread listener;
};
