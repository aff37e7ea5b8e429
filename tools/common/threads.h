// Threads a tool starts beside its own work (images written at once, the
// relief's shading beside its colours): joined however the scope that
// started them is left, so that memory running out on the main thread
// (a std::bad_alloc on its way to RunTool) never destroys a running thread,
// which would abort the program.
#pragma once

#include <thread>
#include <vector>

class JoinedThreads {
public:
    explicit JoinedThreads(std::vector<std::thread>& threads) : threads_(threads) {}
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    ~JoinedThreads() {
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

private:
    std::vector<std::thread>& threads_;
};
