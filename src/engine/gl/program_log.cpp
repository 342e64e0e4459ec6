/*
 * Splits the defines and the GL's log with one shared helper and sends both, flattened, to the
 * error log as a single message.
 */
#include "engine/gl/program_log.h"

#include <string>

#include "morvel_base/log.h"

namespace engine::gl {

namespace {

// The non-blank lines of `text`, each less `drop` at its start, joined by `separator`.
std::string joined_lines(std::string_view text, std::string_view drop, std::string_view separator) {
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and an unterminated last line would
        // repeat forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // An empty `drop` matches every line and removes nothing, as for the GL's log.
        if (line.starts_with(drop)) line.remove_prefix(drop.size());
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (!out.empty()) out += separator;
        out += line;
    }
    return out;
}

}  // namespace

void report_unbuilt_program(std::string_view defines, std::string_view gl_log) {
    // Defines "#define FOG\n#define POINTS 2\n" come out as "FOG, POINTS 2".
    morvel::log::error("render", "surface program (" + joined_lines(defines, "#define ", ", ") +
                                     ") does not build: " + joined_lines(gl_log, "", "; "));
}

}  // namespace engine::gl
