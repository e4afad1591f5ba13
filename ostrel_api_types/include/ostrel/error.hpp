// The one error type of the system: a message plus a chain of context messages.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

class Error : public std::exception {
public:
    // Moved in, not copied (a braced list would copy it).
    explicit Error(std::string message) {
        chain_.push_back(std::move(message));
        rebuild();
    }

    // Wraps this error: `context` becomes the outermost message, the old chain its causes.
    Error with_context(std::string context) const {
        Error wrapped = *this;
        wrapped.chain_.insert(wrapped.chain_.begin(), std::move(context));
        wrapped.rebuild();
        return wrapped;
    }

    // Messages from the outermost to the root cause.
    const std::vector<std::string>& chain() const noexcept { return chain_; }
    const std::string& message() const noexcept { return chain_.front(); }
    // The one-line text: every message, outermost first, joined by ": ".
    const std::string& text() const noexcept { return chain_.size() == 1 ? chain_.front() : text_; }
    const char* what() const noexcept override { return text().c_str(); }

private:
    // A lone message is its own text: a large one (a server's error page) is not held twice.
    void rebuild() {
        text_.clear();
        if (chain_.size() == 1) return;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (i) text_ += ": ";
            text_ += chain_[i];
        }
    }

    std::vector<std::string> chain_;
    std::string text_;
};

// Runs `fn`; an ostrel::Error thrown by it is rethrown wrapped in `context`.
template <class Fn>
decltype(auto) with_context(const std::string& context, Fn&& fn) {
    try {
        return std::forward<Fn>(fn)();
    } catch (const Error& e) {
        throw e.with_context(context);
    }
}

}  // namespace ostrel
