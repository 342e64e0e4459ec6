// vantor-server: configured only by environment variables; serves until killed.
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lib.h"

int main() {
    const vantor::Environment env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // Unset, or not text: the default applies.
        if (value == nullptr) return std::nullopt;
        const std::string_view v(value);
        if (!simdjson::validate_utf8(v.data(), v.size())) return std::nullopt;
        return std::string(v);
    };
    const auto served = vantor::run_server(env, [](const std::string& banner) {
        std::cout << banner << std::endl;
    });
    if (!served) {
        std::cerr << "Error: " << served.failure().detail << std::endl;
        return 1;
    }
    return 0;
}
