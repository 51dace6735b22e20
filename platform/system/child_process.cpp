// Starting a helper with posix_spawn, feeding it and reading it with poll, under one deadline.
#include "platform/system/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace {

void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Appends what can be read now; false once the other end is closed.
bool Drain(int fd, std::string& into, std::size_t limit) {
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    if (got == 0) {
        return false;
    }
    const std::size_t room = limit > into.size() ? limit - into.size() : 0;
    into.append(chunk, std::min(room, static_cast<std::size_t>(got)));
    return true;
}

} // namespace

ChildResult RunChild(const std::string& program, std::string_view input, std::size_t limit,
                     std::chrono::milliseconds bound) {
    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // A socket for the input, so that a helper that ends unread gives EPIPE
    // through MSG_NOSIGNAL rather than a signal that would end the game.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 ||
        ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) {
            CloseIfOpen(*fd);
        }
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    CloseIfOpen(in[1]);
    CloseIfOpen(out[1]);
    CloseIfOpen(err[1]);
    if (spawned != 0) {
        CloseIfOpen(in[0]);
        CloseIfOpen(out[0]);
        CloseIfOpen(err[0]);
        return result;
    }
    result.started = true;

    // The request is far smaller than the socket's buffer: this does not wait.
    while (!input.empty()) {
        const ssize_t sent = ::send(in[0], input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            break;
        }
        input.remove_prefix(static_cast<std::size_t>(sent));
    }
    CloseIfOpen(in[0]);

    while (out[0] >= 0 || err[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd watched[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR) {
            result.timedOut = true;
            break;
        }
        if (watched[0].revents != 0 && !Drain(out[0], result.out, limit)) {
            CloseIfOpen(out[0]);
        }
        if (watched[1].revents != 0 && !Drain(err[0], result.err, limit)) {
            CloseIfOpen(err[0]);
        }
    }
    CloseIfOpen(out[0]);
    CloseIfOpen(err[0]);
    // A helper that closed its output is ending; it still gets no longer than the bound.
    int status = 0;
    while (!result.timedOut) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result.timedOut) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!result.timedOut && WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    }
    return result;
}
