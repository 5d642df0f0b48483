// Another program of the machine, played by a forked child: it does its work, reports
// one byte back and waits until it is killed. The child is killed and reaped when the
// object goes, also when a failed assertion ends the test early, so that no paused
// child is left holding the test runner's pipes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kv::test {

class THeldChild {
public:
    // Work runs in the child; its answer is what Report returns.
    explicit THeldChild(const std::function<char()>& work) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        FChild = ::fork();
        if (FChild == 0) {
            ::close(pipeFds[0]);
            const char c = work();
            (void)!::write(pipeFds[1], &c, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        FReady = pipeFds[0];
    }
    THeldChild(const THeldChild&) = delete;
    THeldChild& operator=(const THeldChild&) = delete;
    ~THeldChild() {
        Stop();
        if (FReady >= 0) ::close(FReady);
    }

    // Waits for the child's byte; 0 when it could not start or ended without one.
    char Report() {
        char c = 0;
        if (FReady < 0 || ::read(FReady, &c, 1) != 1) return 0;
        return c;
    }

    // Kills the child and waits for its end (once).
    void Stop() {
        if (FChild <= 0) return;
        ::kill(FChild, SIGKILL);
        ::waitpid(FChild, nullptr, 0);
        FChild = -1;
    }

private:
    pid_t FChild = -1;
    int FReady = -1;
};

}  // namespace kv::test
