// Fuzz target: the static-file lookup of a request target. Whatever the target, a file found
// lies inside the web root and a redirect stays on this host.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "static_files.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own (a plain array: it outlives every destructor that runs at exit).
char base[] = "/tmp/vantor-fuzz-web-XXXXXX";

// A small web root with nested folders, made once and removed at exit.
const fs::path& web_root() {
    static const fs::path root = [] {
        const fs::path dir = ::mkdtemp(base);
        fs::create_directories(dir / "web" / "sub" / "deeper");
        fs::create_directories(dir / "web" / "a" / "b");
        std::ofstream(dir / "web" / "index.html") << "home";
        std::ofstream(dir / "web" / "sub" / "index.html") << "sub";
        std::ofstream(dir / "secret.txt") << "outside";
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(base, ec);
        });
        return fs::canonical(dir / "web");
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const auto lookup = vantor::static_files::resolve(web_root(), target);
    if (const auto* redirect = std::get_if<vantor::static_files::Redirect>(&lookup)) {
        // "//host" and "/\host" are read by browsers as another host.
        const std::string& l = redirect->location;
        if (l.empty() || l[0] != '/') __builtin_trap();
        if (l.size() > 1 && (l[1] == '/' || l[1] == '\\')) __builtin_trap();
    } else if (const auto* file = std::get_if<vantor::static_files::File>(&lookup)) {
        const std::string path = file->path.string();
        if (path.rfind(web_root().string() + "/", 0) != 0) __builtin_trap();
    }
    return 0;
}
