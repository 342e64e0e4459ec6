// The static-file fallback: maps a request target onto a file under the web root,
// never leaving it (no "..", no absolute paths, no symbolic links pointing outside).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace vantor::static_files {

// Serve this file.
struct File {
    std::filesystem::path path;
};
// A directory asked for without its trailing slash: redirect to this location, the path's
// non-empty segments after single slashes plus the slash and the query ("//a?q" gives "/a/?q").
struct Redirect {
    std::string location;
};
// Nothing to serve (404).
struct NotFound {};

using Lookup = std::variant<File, Redirect, NotFound>;

// Resolves an origin-form request target ("/a/b.html?x=1") under `root`.
Lookup resolve(const std::filesystem::path& root, std::string_view target);

// A Content-Type for a file name, by its extension.
std::string_view content_type(const std::filesystem::path& path);

}  // namespace vantor::static_files
