// The server's generic JSON value: parsing through simdjson, compact writing.
#include "json.h"

#include <simdjson.h>

#include <algorithm>

#include "morvel_protocol/json_ondemand.h"

namespace vantor {

// Turns JSON text into a tree of Json values and back into text. Parsing makes one forward pass
// over the input with simdjson, recursing through arrays and objects and copying what it reads, so
// the result does not depend on the parser's buffers. A document that is a bare scalar takes its
// own path, where a number is wrapped in an array and parsed again. Objects are kept as sorted
// vectors: building one sorts and removes repeats, and lookup, insertion and writing all rely on
// that order.
Json::Json(std::int64_t i) {
    // Equality compares the stored kind as well as the value, so a signed 5 has to be held as u64
    // to equal a parsed 5.
    if (i >= 0) {
        value_ = static_cast<std::uint64_t>(i);
    } else {
        value_ = i;
    }
}

Json Json::object(std::vector<Member> members) {
    // Stable, so that among equal keys the last one written ends up last in its run.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    Object unique;
    unique.reserve(members.size());
    for (auto& m : members) {
        // Equal keys are neighbours after the sort, so comparing with the last kept member is
        // enough. Members b:1, a:2, b:3 sort to a:2, b:1, b:3; the final 3 then overwrites the 1,
        // leaving a:2, b:3.
        if (!unique.empty() && unique.back().key == m.key) {
            unique.back().value = std::move(m.value);
        } else {
            unique.push_back(std::move(m));
        }
    }
    Json j;
    j.value_ = std::move(unique);
    return j;
}

// Integers of large magnitude, beyond 2^53, may be rounded. A value that is no number gives 0.0,
// which a caller can tell from a real zero only by checking is_number() first.
double Json::number() const {
    switch (type()) {
        case Type::u64: return static_cast<double>(as_u64());
        case Type::i64: return static_cast<double>(as_i64());
        case Type::f64: return as_f64();
        default: return 0.0;
    }
}

const Json* Json::find(std::string_view key) const {
    if (type() != Type::object) return nullptr;
    const Object& o = as_object();
    const auto it = std::lower_bound(o.begin(), o.end(), key, [](const Member& m, std::string_view k) { return m.key < k; });
    // The search stops at the first key not less than the wanted one, which may be a different
    // key, hence the equality test. The pointer refers into the object's vector, so a later set()
    // that inserts can invalidate it.
    return it != o.end() && it->key == key ? &it->value : nullptr;
}

void Json::set(std::string key, Json value) {
    // Any other kind of value, null included, is discarded and replaced by an empty object, so the
    // std::get below cannot throw.
    if (type() != Type::object) value_ = Object{};
    Object& o = std::get<Object>(value_);
    const auto it = std::lower_bound(o.begin(), o.end(), key, [](const Member& m, const std::string& k) { return m.key < k; });
    if (it != o.end() && it->key == key) {
        it->value = std::move(value);
    } else {
        // Inserting at the lower bound keeps the keys sorted and unique without sorting again.
        o.insert(it, Member{std::move(key), std::move(value)});
    }
}

// Kinds must match: u64 1 and f64 1.0 are unequal. Objects compare equal whatever order their
// members were given in, since both sides are sorted.
bool operator==(const Json& a, const Json& b) { return a.value_ == b.value_; }

namespace {

using morvel::json::OnDemand;
using morvel::json::Kind;

// A number token as its kind: integers as u64 or i64 when they fit, f64 otherwise.
bool parse_number(OnDemand& src, OnDemand::Value& v, Json& out) {
    morvel::json::NumberToken token;
    if (!morvel::json::scan_number(v.raw_json_token(), token)) return src.fail("malformed number");
    // An integer cannot carry the sign of "-0", so that token skips the integer branch and becomes
    // an f64.
    const bool minus_zero = token.negative && token.digits == "0";
    if (token.integral && !minus_zero) {
        if (token.negative) {
            std::int64_t i = 0;
            if (v.get_int64().get(i) == simdjson::SUCCESS) {
                out = Json(i);
                return true;
            }
        } else {
            std::uint64_t u = 0;
            // A failed integer read is no error here; the same token is then read as a double.
            // 18446744073709551616 is one past the u64 maximum, so it ends up as an f64.
            if (v.get_uint64().get(u) == simdjson::SUCCESS) {
                out = Json(u);
                return true;
            }
        }
    }
    double d = 0.0;
    if (!src.number(v, d)) return false;
    out = Json(d);
    return true;
}

bool parse_value(OnDemand& src, OnDemand::Value& v, Json& out) {
    Kind k{};
    if (!src.kind(v, k)) return false;
    switch (k) {
        case Kind::null: out = Json(); return src.null(v);
        case Kind::boolean: {
            bool b = false;
            if (!src.boolean(v, b)) return false;
            out = Json(b);
            return true;
        }
        case Kind::number: return parse_number(src, v, out);
        case Kind::string: {
            std::string_view s;
            if (!src.string(v, s)) return false;
            out = Json(std::string(s));
            return true;
        }
        case Kind::array: {
            Json::Array items;
            if (!src.elements(v, [&](std::size_t, OnDemand::Value& e) {
                    // The slot is added first and filled in place. The reference stays valid
                    // because nested calls grow their own vectors, not this one.
                    items.emplace_back();
                    return parse_value(src, e, items.back());
                })) {
                return false;
            }
            out = Json(std::move(items));
            return true;
        }
        case Kind::object: {
            std::vector<Json::Member> members;
            if (!src.members(v, [&](std::string_view key, OnDemand::Value& e) {
                    // Repeated keys are collected in document order, which lets Json::object keep
                    // the last: {"a":1,"a":2} becomes a:2.
                    members.push_back(Json::Member{std::string(key), Json()});
                    return parse_value(src, e, members.back().value);
                })) {
                return false;
            }
            out = Json::object(std::move(members));
            return true;
        }
    }
    return false;
}

}  // namespace

morvel::Result<Json> parse_json(std::string_view text, int max_depth) {
    simdjson::ondemand::parser parser;
    // simdjson reads past the end of its input, so it gets a padded copy. The copy and the parser
    // must outlive every value read from them, and offsets into the copy equal offsets into
    // `text`.
    const simdjson::padded_string padded(text);
    simdjson::ondemand::document doc;
    const auto where = [&]() -> std::size_t {
        const char* at = nullptr;
        // No current location means the input has run out, so the end of the text is reported.
        if (doc.current_location().get(at) != simdjson::SUCCESS || at == nullptr) return text.size();
        return static_cast<std::size_t>(at - padded.data());
    };
    const auto malformed = [&](simdjson::error_code e) {
        return morvel::Failure{std::string("malformed JSON: ") + simdjson::error_message(e), where()};
    };
    // The document was not set up, so where() cannot be asked and the offset is 0.
    if (auto e = parser.iterate(padded).get(doc)) return morvel::Failure{std::string("malformed JSON: ") + simdjson::error_message(e), 0};
    simdjson::ondemand::json_type type{};
    if (auto e = doc.type().get(type)) return malformed(e);
    Json out;
    if (type == simdjson::ondemand::json_type::object || type == simdjson::ondemand::json_type::array) {
        OnDemand src(max_depth);
        simdjson::ondemand::value root;
        if (auto e = doc.get_value().get(root)) return malformed(e);
        if (!parse_value(src, root, out)) return morvel::Failure{src.detail, where()};
    } else {
        // On-Demand holds a bare scalar as a document of its own.
        switch (type) {
            case simdjson::ondemand::json_type::null: {
                bool is = false;
                if (doc.is_null().get(is) != simdjson::SUCCESS || !is) return morvel::Failure{"malformed JSON", 0};
                break;
            }
            case simdjson::ondemand::json_type::boolean: {
                bool b = false;
                if (auto e = doc.get_bool().get(b)) return malformed(e);
                out = Json(b);
                break;
            }
            case simdjson::ondemand::json_type::string: {
                std::string_view s;
                if (auto e = doc.get_string().get(s)) return malformed(e);
                out = Json(std::string(s));
                break;
            }
            default: {
                // A bare number: read it as the first element of an array around it.
                std::string wrapped = "[";
                wrapped += text;
                wrapped += ']';
                auto r = parse_json(wrapped, max_depth);
                // "7" becomes "[7]" and yields u64 7 through parse_number. The size check rejects
                // input such as "1,2", which would pass as two elements. The inner call ends the
                // recursion, as its text starts with a bracket, and does its own check for
                // trailing characters.
                if (!r || r->as_array().size() != 1) return morvel::Failure{"malformed number", 0};
                return Json(r->as_array()[0]);
            }
        }
    }
    const char* rest = nullptr;
    // A location still available after the value means unread input: "[1] 2" fails at offset 4.
    if (doc.current_location().get(rest) == simdjson::SUCCESS) {
        return morvel::Failure{"trailing characters", static_cast<std::size_t>(rest - padded.data())};
    }
    return out;
}

// Appends to `out` without clearing it, which lets the recursive calls build one string.
void write_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::Type::null: out += "null"; break;
        case Json::Type::boolean: out += value.as_bool() ? "true" : "false"; break;
        case Json::Type::u64: out += std::to_string(value.as_u64()); break;
        case Json::Type::i64: out += std::to_string(value.as_i64()); break;
        case Json::Type::f64: morvel::write_f64(out, value.as_f64()); break;
        case Json::Type::string: morvel::write_string(out, value.as_string()); break;
        case Json::Type::array: {
            out += '[';
            bool first = true;
            for (const Json& e : value.as_array()) {
                if (!first) out += ',';
                first = false;
                write_json(out, e);
            }
            out += ']';
            break;
        }
        case Json::Type::object: {
            out += '{';
            bool first = true;
            // Members come out in key order, so b:1, a:2 is written as {"a":2,"b":1}.
            for (const Json::Member& m : value.as_object()) {
                if (!first) out += ',';
                first = false;
                morvel::write_string(out, m.key);
                out += ':';
                write_json(out, m.value);
            }
            out += '}';
            break;
        }
    }
}

std::string to_text(const Json& value) {
    std::string out;
    write_json(out, value);
    return out;
}

}  // namespace vantor
