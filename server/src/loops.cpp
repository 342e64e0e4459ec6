// Event loops and the CPU count they follow.
#include "loops.h"

#include <sched.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>

namespace vantor {

Loops::Loops(unsigned count) {
    for (unsigned i = 0; i < std::max(1u, count); ++i) {
        // Concurrency hint 1: each loop is run by exactly one thread.
        loops_.emplace_back(1);
        keep_.push_back(boost::asio::make_work_guard(loops_.back()));
        // A loop makes its descriptors (epoll, timer) with its first socket or timer. Made here,
        // at start-up: made by an accept when descriptors have run out, they would throw there.
        boost::asio::steady_timer first(loops_.back());
    }
}

Loops::~Loops() { stop(); }

boost::asio::any_io_executor Loops::next() {
    next_ = (next_ + 1) % size();
    return loops_[next_].get_executor();
}

void Loops::start(unsigned first) {
    for (unsigned i = first; i < size(); ++i) threads_.emplace_back([this, i] { loops_[i].run(); });
}

void Loops::stop() {
    keep_.clear();
    for (auto& loop : loops_) loop.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
}

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace vantor
