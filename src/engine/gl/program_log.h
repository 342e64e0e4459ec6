// Engine-private: the log line of a surface program the GL would not build (no GL call here).
#pragma once

#include <string_view>

namespace engine::gl {

// Writes one line in the log format: the variant's defines (as put before its sources, a
// "#define NAME [value]" line each) and the GL's log, whose lines are joined with "; ".
void report_unbuilt_program(std::string_view defines, std::string_view gl_log);

}  // namespace engine::gl
