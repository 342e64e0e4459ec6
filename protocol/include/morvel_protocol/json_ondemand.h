// JSON text as a source for the readers of json_read.h, through simdjson's On-Demand API.
//
// On-Demand parses lazily, so this source walks every value it is given, including those
// it skips, to refuse malformed JSON anywhere in a message. Integers are judged from their
// raw token: simdjson would read "-0" as an integer, which these forms count as a float.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "morvel_base/result.h"
#include "morvel_protocol/json_read.h"
#include "morvel_protocol/protocol.h"

namespace morvel::json {

class OnDemand {
public:
    using Value = simdjson::ondemand::value;

    explicit OnDemand(int max_depth = json_max_depth) : max_depth_(max_depth) {}

    bool unit_as_empty_object = false;
    std::string detail;  // the first failure

    bool fail(std::string what) {
        if (detail.empty()) detail = std::move(what);
        return false;
    }
    bool error(simdjson::error_code e) { return fail(std::string("malformed JSON: ") + simdjson::error_message(e)); }

    bool kind(Value& v, Kind& out);
    bool skip(Value& v);
    bool null(Value& v);
    bool boolean(Value& v, bool& out);
    bool unsigned_integer(Value& v, std::uint64_t max, std::uint64_t& out);
    bool signed_integer(Value& v, std::int64_t min, std::int64_t max, std::int64_t& out);
    bool number(Value& v, double& out);
    bool f32(Value& v, float& out);
    bool string(Value& v, std::string_view& out);

    template <class F>
    bool members(Value& v, F&& f) {
        if (!enter()) return false;
        simdjson::ondemand::object object;
        if (auto e = v.get_object().get(object)) return error(e);
        for (auto item : object) {
            simdjson::ondemand::field field;
            if (auto e = std::move(item).get(field)) return error(e);
            std::string_view key;
            if (auto e = field.unescaped_key().get(key)) return error(e);
            Value value = field.value();
            if (!f(key, value)) return false;
        }
        --depth_;
        return true;
    }

    template <class F>
    bool elements(Value& v, F&& f) {
        if (!enter()) return false;
        simdjson::ondemand::array array;
        if (auto e = v.get_array().get(array)) return error(e);
        std::size_t i = 0;
        for (auto item : array) {
            Value value;
            if (auto e = std::move(item).get(value)) return error(e);
            if (!f(i++, value)) return false;
        }
        --depth_;
        return true;
    }

private:
    bool enter() { return ++depth_ <= max_depth_ || fail("nesting deeper than " + std::to_string(max_depth_)); }

    int depth_ = 0;
    int max_depth_;
};

// The grammar of a JSON number (RFC 8259) over a raw token, which may end in white space.
struct NumberToken {
    bool negative = false;
    std::string_view digits;  // the integer part
    bool integral = false;    // no fraction and no exponent
};
bool scan_number(std::string_view raw, NumberToken& out);

// One JSON text as a document whose root (an object or an array) goes to `read`; after it
// only white space may follow. The failure's offset points into the text where it was noticed.
template <class T, class F>
Result<T> read_text(std::string_view text, F&& read, int max_depth = json_max_depth, bool unit_as_empty_object = false) {
    simdjson::ondemand::parser parser;
    const simdjson::padded_string padded(text);
    simdjson::ondemand::document doc;
    OnDemand src(max_depth);
    src.unit_as_empty_object = unit_as_empty_object;
    const auto where = [&]() -> std::size_t {
        const char* at = nullptr;
        if (doc.current_location().get(at) != simdjson::SUCCESS || at == nullptr) return text.size();
        return static_cast<std::size_t>(at - padded.data());
    };
    if (auto e = parser.iterate(padded).get(doc)) {
        return Failure{std::string("malformed JSON: ") + simdjson::error_message(e), 0};
    }
    simdjson::ondemand::json_type type{};
    if (auto e = doc.type().get(type)) return Failure{std::string("malformed JSON: ") + simdjson::error_message(e), where()};
    if (type != simdjson::ondemand::json_type::object && type != simdjson::ondemand::json_type::array) {
        return Failure{"wrong kind: expected an object or an array", where()};
    }
    simdjson::ondemand::value root;
    if (auto e = doc.get_value().get(root)) return Failure{std::string("malformed JSON: ") + simdjson::error_message(e), where()};
    T out{};
    if (!read(src, root, out)) return Failure{src.detail, where()};
    const char* rest = nullptr;
    if (doc.current_location().get(rest) == simdjson::SUCCESS) {
        return Failure{"trailing characters", static_cast<std::size_t>(rest - padded.data())};
    }
    return out;
}

// One record of a field table (or Rules) from its JSON text.
template <class T>
Result<T> read_record_text(std::string_view text) {
    return read_text<T>(text, [](OnDemand& src, OnDemand::Value& v, T& out) { return read_record(src, v, out); });
}

}  // namespace morvel::json
