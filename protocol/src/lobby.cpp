// The lobby's messages and the leaderboard: writers with sorted keys, and their readers.
#include "morvel_protocol/lobby.h"

#include <algorithm>
#include <cmath>

#include "morvel_protocol/json_ondemand.h"
#include "morvel_protocol/json_read.h"
#include "morvel_protocol/protocol.h"
#include "morvel_sim/rules.h"
#include "write_value.h"

namespace morvel {

namespace {

// The rule rows by ascending key, worked out once at compile time.
constexpr auto sorted_rule_rows = [] {
    std::array<std::size_t, rule_fields.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return rule_fields[a].key < rule_fields[b].key; });
    return order;
}();

template <class T>
Result<T> read_record_text(std::string_view text) {
    return json::read_text<T>(text, [](json::OnDemand& src, json::OnDemand::Value& v, T& out) {
        return json::read_record(src, v, out);
    });
}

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
        switch (f.kind) {
            case RuleKind::u32: emit::write_u64(out, rules.*f.u32); break;
            case RuleKind::f32: write_f64(out, static_cast<double>(rules.*f.f32)); break;  // null when not finite
            case RuleKind::flag: emit::write_bool(out, rules.*f.flag); break;
        }
    }
    out += '}';
}

void write_start(std::string& out, const StartMessage& start) {
    const Match& m = start.match;
    out += '{';
    if (!start.ice_servers.empty()) {
        out += "\"iceServers\":";
        out += start.ice_servers;
        out += ',';
    }
    out += "\"match\":{\"mode\":";
    write_string(out, m.mode);
    if (m.msgpack) out += ",\"msgpack\":true";
    out += ",\"names\":[";
    write_string(out, m.names[0]);
    out += ',';
    write_string(out, m.names[1]);
    out += "],\"rules\":";
    write_rules_sorted(out, m.rules);
    out += ",\"slot\":";
    emit::write_u64(out, m.slot);
    out += ",\"sync\":";
    emit::write_u64(out, m.sync);
    out += "},\"type\":\"start\"}";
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

void write_leader(std::string& out, const Leader& row) { emit::write_record(out, row); }
void write_board(std::string& out, const Board& board) { emit::write_record(out, board); }

Result<Match> read_match(std::string_view text) { return read_record_text<Match>(text); }
Result<Board> read_board(std::string_view text) { return read_record_text<Board>(text); }
Result<Leader> read_leader(std::string_view text) { return read_record_text<Leader>(text); }

}  // namespace morvel
