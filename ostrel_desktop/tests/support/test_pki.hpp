// A private certificate authority made by the tests, and helpers for the test environment.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

// A fresh authority and a server certificate it signed for 127.0.0.1 and "localhost".
struct TestPki {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
};
const TestPki& test_pki();

// Sets (or, with nullopt, unsets) environment variables and restores them on destruction.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Unsets every proxy variable for the lifetime of the returned guard.
void clear_proxy_env(ScopedEnv& env);

}  // namespace ostrel::testing
