// The server's codecs for the match types: rules from MATCH_RULES and from client messages,
// inputs from input messages, rules as a JSON value, and the state's exact text.
//
// The readers are the client's (json_read.h) applied to the server's inputs; they differ
// only where the input differs: a parsed message cannot hold a repeated key, its last
// value having won.
#pragma once

#include <string>
#include <string_view>

#include "json.h"
#include "morvel_base/result.h"
#include "morvel_protocol/protocol.h"
#include "morvel_sim/types.h"

namespace vantor {

// A reader's failure as one line, with the line and column of the text where it was noticed.
std::string describe_failure(std::string_view text, const morvel::Failure& failure);

// Rules from the MATCH_RULES text. The failure detail is one line naming what failed and
// where ("... at line 1 column 12"); nesting deeper than 128 and trailing characters fail.
morvel::Result<morvel::Rules> read_rules(std::string_view text);

// Rules from a merged JSON value (every key optional; unlisted keys fail).
morvel::Result<morvel::Rules> read_rules(const Json& value);

// An input from the "input" member of an input message.
morvel::Result<morvel::Input> read_input(const Json& value);

// Rules as a JSON object: integers as u64, switches as booleans, the four times as the f64
// with exactly the f32's value (so 2.7 prints as 2.700000047683716).
Json write_rules(const morvel::Rules& rules);

// The full state text of the state message: the very text a hosting client writes.
using morvel::write_state;

}  // namespace vantor
