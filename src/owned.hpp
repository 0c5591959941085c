// A descriptor or handle of the system's, closed by its one owner whichever
// way the scope is left. The traits name the value that holds nothing,
// tell whether a value holds something, and close it.
#pragma once

namespace pwprompt {

template <typename Traits>
class Owned {
public:
    using Value = typename Traits::Value;

    explicit Owned(Value value = Traits::none()) noexcept : value_(value) {}
    ~Owned() { reset(); }
    Owned(Owned&& other) noexcept : value_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Value get() const noexcept { return value_; }
    bool valid() const noexcept { return Traits::holds(value_); }
    explicit operator bool() const noexcept { return valid(); }
    Value release() noexcept {
        const Value value = value_;
        value_ = Traits::none();
        return value;
    }
    void reset(Value value = Traits::none()) noexcept {
        if (valid()) {
            Traits::close(value_);
        }
        value_ = value;
    }

private:
    Value value_;
};

}  // namespace pwprompt
