// Runs a piece of a test in a forked child, for what must not touch the test process itself:
// giving up root, resource limits, a call that may block.
#pragma once

#include <functional>
#include <string>

namespace ostrel::test {

// Runs `fn` in a forked child and hands back the text it returns ("exception: …" when it throws;
// " [child ended abnormally]" is added when the child does not end normally).
std::string in_child(const std::function<std::string()>& fn);

// What a forked child's resident memory peaked at above what it held when `fn` called `start`
// (-1 when the peak could not be read), and the text `fn` returned (as `in_child` gives it).
struct PeakGrowth {
    long kib = -1;
    std::string text;
};
PeakGrowth peak_growth_in_child(const std::function<std::string(const std::function<void()>& start)>& fn);

}  // namespace ostrel::test
