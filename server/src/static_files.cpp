// Safe mapping of request paths onto the web root.
#include "static_files.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>

namespace vantor::static_files {
namespace {

namespace fs = std::filesystem;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_value(s[i + 1]);
        const int lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// True when `inner` lies inside `outer` (both canonical).
bool contains(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

}  // namespace

Lookup resolve(const fs::path& root, std::string_view target) {
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path.front() != '/') return NotFound{};

    // Decode each segment on its own, so that an encoded "/" cannot join or split segments.
    fs::path relative;
    // The same segments as sent, for a redirect: "/" and each of them after its own single
    // slash, so that the location can never start with "//" (another host to a browser).
    std::string canonical_path;
    // A trailing slash or "." segment asks for a directory; a file is never served for it.
    bool wants_directory = false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view raw = path.substr(start, end - start);
        const auto segment = percent_decode(raw);
        if (!segment) return NotFound{};
        if (segment->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return NotFound{};
        if (*segment == "..") return NotFound{};
        wants_directory = segment->empty() || *segment == ".";
        if (!segment->empty() && *segment != ".") {
            relative /= *segment;
            canonical_path.push_back('/');
            canonical_path.append(raw);
        }
        start = end + 1;
    }

    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return NotFound{};
    fs::path candidate = canonical_root / relative;
    if (fs::is_directory(candidate, ec)) {
        if (path.back() != '/') {
            std::string location = std::move(canonical_path);
            location.push_back('/');
            const std::size_t query = target.find('?');
            if (query != std::string_view::npos) location.append(target.substr(query));
            return Redirect{std::move(location)};
        }
        candidate /= "index.html";
    } else if (wants_directory) {
        return NotFound{};
    }
    // Symbolic links are followed only as long as they stay inside the root.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec || !contains(canonical_root, real) || !fs::is_regular_file(real, ec)) return NotFound{};
    return File{real};
}

std::string_view content_type(const fs::path& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".xml", "text/xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".pdf", "application/pdf"},
    }};
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : types) {
        if (e == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace vantor::static_files
