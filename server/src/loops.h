// The server's event loops: single-threaded io_contexts, each run by one thread of its own.
//
// A connection is accepted onto one loop and stays there until it closes, so its state is
// only ever touched by that loop's thread and needs no strand or lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <thread>
#include <vector>

namespace vantor {

class Loops {
public:
    explicit Loops(unsigned count);
    Loops(const Loops&) = delete;
    Loops& operator=(const Loops&) = delete;
    // Stops every loop and joins its thread.
    ~Loops();

    unsigned size() const { return static_cast<unsigned>(loops_.size()); }
    boost::asio::io_context& at(unsigned i) { return loops_[i]; }
    // The loops in turn; for the one acceptor, so called from a single thread only.
    boost::asio::any_io_executor next();

    // Runs loops [first, size) on threads of their own; they run until `stop`.
    void start(unsigned first = 0);
    void stop();

private:
    std::deque<boost::asio::io_context> loops_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_;
    std::vector<std::thread> threads_;
    unsigned next_ = 0;
};

// CPUs this process may run on (its affinity mask, so taskset and cgroup limits count).
unsigned usable_cpus();

}  // namespace vantor
