// Start-up of the server: configuration from the environment, the rankings store, the
// lobby, the routes, and the listener.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "morvel_base/result.h"
#include "morvel_sim/types.h"

namespace vantor {

struct Config {
    Json ice_servers;     // always an array; its entries travel unchanged
    morvel::Rules rules;  // valid
};

// Checks the ICE_SERVERS and MATCH_RULES texts; a failure's detail is the text to report.
morvel::Result<Config> config(std::string_view ice_servers, std::string_view match_rules);

// PORT as an unsigned 16-bit decimal number; an optional leading "+" is accepted.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The default ICE server list: one public STUN server on port 19302.
inline constexpr std::string_view default_ice_servers = R"([{"urls":"stun:stun.l.google.com:19302"}])";

// Reads an environment variable; unset or not valid UTF-8 gives nothing.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The program: returns the start-up failure (its detail already in its printed form) or
// serves forever. `on_listening` receives the banner line (tests read the bound port from it).
morvel::Result<void> run_server(const Environment& env, const std::function<void(const std::string&)>& on_listening);

// The debug form of an error text: quoted, with quotes, backslashes and controls escaped.
std::string debug_quote(std::string_view text);

}  // namespace vantor
