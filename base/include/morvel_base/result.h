// The outcome of anything that can fail for reasons outside the program (outside input, the
// database, the network): a value, or a failure with a detail for diagnosis.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace morvel {

// Why something failed. The detail is for logs and tests only; callers show their own sentence.
struct Failure {
    static constexpr std::size_t no_offset = static_cast<std::size_t>(-1);
    std::string detail;
    std::size_t offset = no_offset;  // byte offset in the text where it was noticed, when known
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Failure failure) : v_(std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Failure& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure> v_;
};

// The outcome of a step that gives nothing back: done, or a failure. Default-constructed it
// is done.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const Failure& failure() const { return failure_; }

private:
    Failure failure_;
    bool failed_ = false;
};

}  // namespace morvel
