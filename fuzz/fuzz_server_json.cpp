// Fuzz target: the server's generic JSON value and its readers of rules and inputs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = vantor::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    (void)vantor::read_rules(*value);
    (void)vantor::read_input(*value);
    if (const vantor::Json* input = value->find("input")) (void)vantor::read_input(*input);
    if (const vantor::Json* rules = value->find("rules")) (void)vantor::read_rules(*rules);
    // The compact text of a value parses back to the same value.
    const std::string text = vantor::to_text(*value);
    const auto again = vantor::parse_json(text);
    if (!again || vantor::to_text(*again) != text) __builtin_trap();
    return 0;
}
