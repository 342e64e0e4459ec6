// The lobby's messages and the leaderboard: writers with sorted keys, and their readers.
#include "morvel_protocol/lobby.h"

#include <array>
#include <string_view>
#include <type_traits>

#include "morvel_protocol/json_ondemand.h"
#include "morvel_protocol/json_read.h"
#include "morvel_protocol/protocol.h"
#include "morvel_sim/rules.h"
#include "write_value.h"

namespace morvel {

namespace {

// The rule rows by ascending key, worked out once at compile time.
constexpr auto sorted_rule_rows = [] {
    std::array<std::string_view, rule_fields.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = rule_fields[i].key;
    return emit::key_order(keys);
}();

// The server's form of a record: keys in ascending byte order, the records inside alike,
// and rules as write_rules_sorted writes them.
struct Sorted {
    void operator()(std::string& out, const Rules& rules) const { write_rules_sorted(out, rules); }
    template <class T>
    void operator()(std::string& out, const T& record) const {
        emit::write_record_sorted(out, record, *this);
    }
};

}  // namespace

Rules fallback_rules() {
    Rules r;
    for (const RuleField& f : rule_fields) f.set(r, f.fallback);
    return r;
}

void write_rules_sorted(std::string& out, const Rules& rules) {
    out += '{';
    bool first = true;
    for (const std::size_t i : sorted_rule_rows) {
        const RuleField& f = rule_fields[i];
        if (!first) out += ',';
        first = false;
        write_string(out, f.key);
        out += ':';
        f.visit(rules, [&](const auto v) {
            if constexpr (std::is_same_v<std::remove_cv_t<decltype(v)>, float>) {
                write_f64(out, static_cast<double>(v));  // null when not finite
            } else {
                emit::write_value(out, v, emit::no_records);
            }
        });
    }
    out += '}';
}

void write_start(std::string& out, const StartMessage& start) {
    out += '{';
    if (!start.ice_servers.empty()) {
        out += "\"iceServers\":";
        out += start.ice_servers;
        out += ',';
    }
    out += "\"match\":";
    Sorted{}(out, start.match);
    out += ",\"type\":\"start\"}";
}

void write_signal(std::string& out, const SignalMessage& signal) {
    out += '{';
    if (signal.candidate) {
        out += "\"candidate\":";
        out += *signal.candidate;
        out += ',';
    }
    if (signal.sdp) {
        out += "\"sdp\":";
        out += *signal.sdp;
        out += ',';
    }
    out += "\"type\":\"signal\"}";
}

void write_leader(std::string& out, const Leader& row) { Sorted{}(out, row); }
void write_board(std::string& out, const Board& board) { Sorted{}(out, board); }

Result<Match> read_match(std::string_view text) { return json::read_record_text<Match>(text); }
Result<Board> read_board(std::string_view text) { return json::read_record_text<Board>(text); }
Result<Leader> read_leader(std::string_view text) { return json::read_record_text<Leader>(text); }

}  // namespace morvel
