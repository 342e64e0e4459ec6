// The client's message codecs: read_packet and write_packet.
#include "morvel_net/messages.h"

#include <simdjson.h>

#include "morvel_protocol/json_ondemand.h"
#include "morvel_protocol/json_read.h"
#include "morvel_protocol/protocol.h"

namespace morvel {

namespace {

Failure malformed(simdjson::error_code e) { return Failure{std::string("malformed JSON: ") + simdjson::error_message(e), 0}; }

// The one field each tag carries.
struct Variant {
    // The text of the "type" key that selects this entry; read_packet compares it exactly, case
    // included.
    std::string_view tag;
    std::string_view field;
};
// The position in this table is the case number in read_field, and read_packet also tests for 2
// when it reads a state. Reordering or inserting a row therefore means changing both functions. A
// row added at the end would fall into read_field's default case and come out as a Pong.
constexpr std::array<Variant, 8> variants{{
    {"waiting", "code"},
    {"start", "match"},
    {"state", "state"},
    {"input", "input"},
    {"error", "message"},
    {"status", "message"},
    {"ping", "at"},
    {"pong", "at"},
}};

using Src = json::OnDemand;
using Val = json::OnDemand::Value;

// Reads the value of the variant's own field. `out` is assigned only after the whole value was
// read; on false the reason is in the reader's `detail`, which read_packet returns.
bool read_field(Src& s, Val& v, std::size_t variant, Packet& out) {
    switch (variant) {
        case 0: {
            Packet::Waiting w;
            if (!json::read_value(s, v, w.code)) return false;
            out.value = std::move(w);
            return true;
        }
        case 1: {
            Packet::Start start;
            if (!json::read_record(s, v, start.match)) return false;
            out.value = std::move(start);
            return true;
        }
        case 2: {
            Packet::State state;
            if (!json::read_record(s, v, state.state)) return false;
            out.value = std::move(state);
            return true;
        }
        // The axes are not checked for range here; the Input handler in net.cpp rejects those that
        // are not finite.
        case 3: {
            Packet::Input input;
            if (!json::read_record(s, v, input.input)) return false;
            out.value = input;
            return true;
        }
        // Both tags carry a plain text under the same key, so they share the read and differ only
        // in the type built.
        case 4:
        case 5: {
            std::string message;
            if (!json::read_value(s, v, message)) return false;
            if (variant == 4) {
                out.value = Packet::Error{std::move(message)};
            } else {
                out.value = Packet::Status{std::move(message)};
            }
            return true;
        }
        default: {
            double at = 0.0;
            if (!s.number(v, at)) return false;
            if (variant == 6) {
                out.value = Packet::Ping{at};
            } else {
                out.value = Packet::Pong{at};
            }
            return true;
        }
    }
}

}  // namespace

// Two passes are needed because the field may precede the tag: in {"at":5,"type":"ping"} the 5
// cannot be placed until "ping" is known.
Result<Packet> read_packet(std::string_view text) {
    // Tested first, so that an oversized text is neither copied nor parsed.
    if (text.size() > max_message_bytes) return message_too_long();
    simdjson::ondemand::parser parser;
    // simdjson reads beyond the end of its input, hence the padded copy. The copy and the parser
    // must both outlive `doc`, which points into them.
    const simdjson::padded_string padded(text);
    simdjson::ondemand::document doc;
    if (auto e = parser.iterate(padded).get(doc)) return malformed(e);

    // First pass: the tag, wherever it stands (the server writes it last), and repeated keys.
    simdjson::ondemand::json_type type{};
    if (auto e = doc.type().get(type)) return malformed(e);
    if (type != simdjson::ondemand::json_type::object) return Failure{"wrong kind: a message is an object", 0};
    // Starts one past the last index and is searched downwards. For "state" it falls from 8 to 3,
    // where entry 2 matches, and the last decrement makes it 2; an unknown tag runs down to 0.
    std::size_t variant = variants.size();
    {
        simdjson::ondemand::object object;
        if (auto e = doc.get_object().get(object)) return malformed(e);
        std::vector<std::string_view> keys;
        bool tagged = false;
        for (auto item : object) {
            simdjson::ondemand::field field;
            if (auto e = std::move(item).get(field)) return malformed(e);
            std::string_view key;
            if (auto e = field.unescaped_key().get(key)) return malformed(e);
            // Keys are compared unescaped, so an escaped spelling of a key counts as a repeat.
            // This also means the tag search below runs at most once.
            for (const std::string_view seen : keys)
                if (seen == key) return Failure{"duplicate key " + json::quoted(key), 0};
            keys.push_back(key);
            if (key != "type") continue;
            tagged = true;
            std::string_view tag;
            if (field.value().get_string().get(tag) != simdjson::SUCCESS) return Failure{"the tag is not a string", 0};
            while (variant > 0 && variants[variant - 1].tag != tag) --variant;
            if (variant == 0) return Failure{"unknown tag " + json::quoted(tag), 0};
            --variant;
        }
        if (!tagged) return Failure{"missing tag \"type\"", 0};
    }

    // Second pass: the variant's field, and every other value walked so that malformed JSON fails.
    doc.rewind();
    Src src;
    src.unit_as_empty_object = variant == 2;  // a state message may write a phase as {"live":{}}
    Val root;
    if (auto e = doc.get_value().get(root)) return malformed(e);
    Packet packet;
    bool found = false;
    // Keys other than the variant's field, "type" among them, are skipped without complaint.
    const bool ok = src.members(root, [&](std::string_view key, Val& v) {
        if (key != variants[variant].field) return src.skip(v);
        found = true;
        return read_field(src, v, variant, packet);
    });
    // Checked before `found`, so that a broken value is reported with its own reason.
    if (!ok) return Failure{src.detail, 0};
    if (!found) return Failure{"missing field " + json::quoted(variants[variant].field), 0};
    const char* rest = nullptr;
    // At the end of the document simdjson answers with an error here; success means something
    // follows the object, such as a second one.
    if (doc.current_location().get(rest) == simdjson::SUCCESS) return Failure{"trailing characters", 0};
    return packet;
}

std::string write_packet(const Outgoing& message) {
    std::string out;
    out.reserve(128);
    if (const auto* hello = std::get_if<Outgoing::Hello>(&message.value)) {
        out += "{\"type\":\"hello\",\"version\":";
        out += std::to_string(hello->version);
        out += ",\"sync\":";
        out += std::to_string(hello->sync);
        out += hello->msgpack ? ",\"msgpack\":true" : ",\"msgpack\":false";
        // Without rules the key is left out altogether, not written as null.
        if (hello->rules) {
            out += ",\"rules\":";
            write_rules(out, *hello->rules);
        }
        out += ",\"name\":";
        write_string(out, hello->name);
        out += ",\"token\":";
        write_string(out, hello->token);
        out += ",\"mode\":";
        write_string(out, hello->mode);
        out += ",\"code\":";
        write_string(out, hello->code);
        out += '}';
    } else if (const auto* input = std::get_if<Outgoing::Input>(&message.value)) {
        out += "{\"type\":\"input\",\"input\":";
        write_input(out, input->input);
        out += '}';
    } else if (const auto* ping = std::get_if<Outgoing::Ping>(&message.value)) {
        out += "{\"type\":\"ping\",\"at\":";
        write_f64(out, ping->at);
        out += '}';
    } else {
        // Whatever is not handled above is taken for a Pong; std::get throws if a new alternative
        // arrives here.
        out += "{\"type\":\"pong\",\"at\":";
        write_f64(out, std::get<Outgoing::Pong>(message.value).at);
        out += '}';
    }
    return out;
}

}  // namespace morvel
