// Runs a piece of a test in a forked child, for what must not touch the test process itself:
// giving up root, resource limits, a call that may block.
#pragma once

#include <functional>
#include <string>

namespace ostrel::test {

// Runs `fn` in a forked child and hands back the text it returns ("exception: …" when it throws;
// " [child ended abnormally]" is added when the child does not end normally).
std::string in_child(const std::function<std::string()>& fn);

}  // namespace ostrel::test
