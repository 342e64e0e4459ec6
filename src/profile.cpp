// The player profile file: defaults, strict reading, cleaning, safe saving and tokens.
#include "profile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "morvel_base/log.h"
#include "morvel_base/unicode.h"
#include "morvel_base/utf8.h"
#include "morvel_net/origin.h"
#include "morvel_protocol/json_ondemand.h"
#include "morvel_protocol/protocol.h"

namespace {

namespace fs = std::filesystem;
using morvel::json::Kind;
using morvel::json::OnDemand;

constexpr std::size_t max_name_chars = 20;
// How many unreadable profiles are kept aside at most (profile.json.bad, .bad.1, …).
constexpr unsigned max_kept_aside = 1000;

// Random bytes from the operating system; without them no profile can get an identity.
std::array<std::uint8_t, 32> random_bytes() {
    std::array<std::uint8_t, 32> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("Random profile ID\n", stderr);
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string random_hex() {
    const auto bytes = random_bytes();
    std::string hex;
    push_hex(bytes, hex);
    return hex;
}

void warn(const std::string& text) { morvel::log::warn("profile", text); }

// A file that existed but could not be read or parsed: moved aside before it is first
// overwritten, so the identity tokens in it are not lost for good.
std::optional<fs::path>& unreadable_file() {
    static std::optional<fs::path> path;
    return path;
}

// Renames `from` to `to` unless `to` exists; errno tells why not (EEXIST when it exists).
bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link never replaces a file either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// Moves an unreadable profile to the first free name of profile.json.bad, profile.json.bad.1,
// profile.json.bad.2, …, so that each one kept earlier, with the tokens in it, stays as it is.
morvel::Result<fs::path> move_aside(const fs::path& path) {
    for (unsigned n = 0; n < max_kept_aside; ++n) {
        fs::path aside = path;
        aside += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
        if (rename_no_replace(path, aside)) return aside;
        if (errno != EEXIST) return morvel::Failure{std::strerror(errno)};
    }
    return morvel::Failure{"no free name to keep the unreadable profile under"};
}

// The largest profile read: a name, a few settings and one token per server fit in a few
// kilobytes; anything near this is not a profile, and is never read whole into memory.
constexpr std::size_t max_profile_bytes = 1 << 20;

// The file's text when it is a regular file of at most `max_profile_bytes` valid UTF-8.
// `existed` is set when anything is at `path`: a device, a FIFO, a directory or an oversized
// file is then a damaged profile, kept aside like one that does not parse.
std::optional<std::string> read_file(const fs::path& path, bool& existed) {
    struct stat st {};
    existed = ::lstat(path.c_str(), &st) == 0;
    if (!existed) return std::nullopt;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        morvel::log::warn("profile", path.filename().string() + " is not a regular file");
    } else if (static_cast<std::uintmax_t>(st.st_size) > max_profile_bytes) {
        morvel::log::warn("profile", path.filename().string() + " is larger than " +
                                         std::to_string(max_profile_bytes) + " bytes");
    } else {
        // One byte more than allowed tells a file that grew since fstat.
        std::string buf(max_profile_bytes + 1, '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < buf.size()) {
            const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        buf.resize(got);
        if (!failed && got <= max_profile_bytes && simdjson::validate_utf8(buf.data(), buf.size())) {
            text = std::move(buf);
        }
    }
    ::close(fd);
    return text;
}

// True when the process `pid` runs and started no later than `time` (seconds since the
// epoch): only then can it be the one writing a temporary file last changed at `time`.
bool may_own(pid_t pid, std::time_t time) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    // Its start in clock ticks after boot: the 22nd field of /proc/<pid>/stat, after the
    // command name in parentheses (which may hold spaces).
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) return true;  // unknown: keep the file
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return true;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
    }
    std::ifstream proc_stat("/proc/stat");
    long long boot = -1;
    while (std::getline(proc_stat, line)) {
        if (line.rfind("btime ", 0) == 0) boot = std::atoll(line.c_str() + 6);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || ticks <= 0 || start_ticks == 0) return true;
    const long long started = boot + static_cast<long long>(start_ticks / static_cast<unsigned long long>(ticks));
    // Whole seconds on both sides: a second of slack keeps a file written right at the start.
    return started <= static_cast<long long>(time) + 1;
}

// Removes profile.<pid>.tmp files that a run which crashed between writing and renaming left
// behind. One whose process still runs belongs to another instance saving right now.
void remove_stale_temps(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "profile.", suffix = ".tmp";
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
            continue;
        }
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(digits));
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        // Our own pid on a file that is already there: an earlier process that had this pid.
        if (pid != ::getpid() && pid > 0 && may_own(pid, st.st_mtime)) continue;
        if (::unlink(it->path().c_str()) == 0) morvel::log::info("profile", "removed the stale " + name);
    }
}

bool allowed_name_char(UChar32 c) {
    return c == ' ' || c == '-' || c == '.' || c == '_' || morvel::is_letter_or_digit(c);
}

std::string clean_name(std::string_view name) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    // Words joined by one space.
    std::vector<UChar32> joined;
    bool gap = false;
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;
        if (u_isUWhiteSpace(c)) {
            gap = !joined.empty();
            continue;
        }
        if (gap) joined.push_back(' ');
        gap = false;
        joined.push_back(c);
    }
    // Then only the allowed characters, at most 20 of them.
    std::string out;
    std::size_t kept = 0;
    for (UChar32 c : joined) {
        if (!allowed_name_char(c)) continue;
        if (kept == max_name_chars) break;
        morvel::utf8::append(out, static_cast<char32_t>(c));
        ++kept;
    }
    return out;
}

bool read_string(OnDemand& s, OnDemand::Value& v, std::string& out) {
    std::string_view text;
    if (!s.string(v, text)) return false;
    out = std::string(text);
    return true;
}

}  // namespace

void push_hex(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
}

fs::path profile_path() {
    const char* home = std::getenv("HOME");
    fs::path path = home != nullptr ? fs::path(home) : fs::path();
    return path / "Library/Application Support" / "Vantor 1v1/profile.json";
}

Profile Profile::make_default() {
    Profile p;
    p.name = "Rookie" + random_hex().substr(0, 4);
    p.server = std::string(default_server_origin);
    return p;
}

namespace {

// One key of the profile file: how it is read into a Profile and written from one. The
// table's order is the order of the keys in a written file.
struct ProfileKey {
    std::string_view key;
    bool (*read)(OnDemand& s, OnDemand::Value& v, Profile& out);
    void (*write)(std::string& out, const Profile& p);
};

constexpr ProfileKey profile_keys[] = {
    {"name", [](OnDemand& s, OnDemand::Value& v, Profile& out) { return read_string(s, v, out.name); },
     [](std::string& out, const Profile& p) { morvel::write_string(out, p.name); }},
    {"server", [](OnDemand& s, OnDemand::Value& v, Profile& out) { return read_string(s, v, out.server); },
     [](std::string& out, const Profile& p) { morvel::write_string(out, p.server); }},
    {"difficulty",
     [](OnDemand& s, OnDemand::Value& v, Profile& out) {
         return morvel::json::read_difficulty_value(s, v, out.difficulty);
     },
     [](std::string& out, const Profile& p) { morvel::write_difficulty(out, p.difficulty); }},
    {"rules",
     [](OnDemand& s, OnDemand::Value& v, Profile& out) {
         auto read_rules = [](OnDemand& src, OnDemand::Value& r, morvel::Rules& rules) {
             return morvel::json::read_record(src, r, rules);
         };
         return morvel::json::read_optional(s, v, out.rules, read_rules);
     },
     [](std::string& out, const Profile& p) {
         if (p.rules) {
             morvel::write_rules(out, *p.rules);
         } else {
             out += "null";
         }
     }},
    {"sensitivity", [](OnDemand& s, OnDemand::Value& v, Profile& out) { return s.f32(v, out.sensitivity); },
     [](std::string& out, const Profile& p) { morvel::write_f32(out, p.sensitivity); }},
    {"volume", [](OnDemand& s, OnDemand::Value& v, Profile& out) { return s.f32(v, out.volume); },
     [](std::string& out, const Profile& p) { morvel::write_f32(out, p.volume); }},
    {"fov", [](OnDemand& s, OnDemand::Value& v, Profile& out) { return s.f32(v, out.fov); },
     [](std::string& out, const Profile& p) { morvel::write_f32(out, p.fov); }},
    {"antialias", [](OnDemand& s, OnDemand::Value& v, Profile& out) { return s.boolean(v, out.antialias); },
     [](std::string& out, const Profile& p) { out += p.antialias ? "true" : "false"; }},
    {"tokens",
     [](OnDemand& s, OnDemand::Value& v, Profile& out) {
         Kind k{};
         if (!s.kind(v, k)) return false;
         if (k != Kind::object) return s.fail("wrong kind: tokens must be an object");
         out.tokens.clear();
         return s.members(v, [&](std::string_view origin, OnDemand::Value& t) {
             std::string token;
             if (!read_string(s, t, token)) return false;
             out.tokens[std::string(origin)] = std::move(token);
             return true;
         });
     },
     [](std::string& out, const Profile& p) {
         out += '{';
         bool first = true;
         for (const auto& [origin, token] : p.tokens) {
             if (!first) out += ',';
             first = false;
             morvel::write_string(out, origin);
             out += ':';
             morvel::write_string(out, token);
         }
         out += '}';
     }},
};

}  // namespace

morvel::Result<Profile> read_profile(std::string_view text) {
    return morvel::json::read_text<Profile>(text, [](OnDemand& s, OnDemand::Value& v, Profile& out) {
        Kind kind{};
        if (!s.kind(v, kind)) return false;
        if (kind != Kind::object) return s.fail("wrong kind: expected an object");
        // Keys that are absent keep the values of a fresh default profile.
        out = Profile::make_default();
        std::array<bool, std::size(profile_keys)> seen{};
        return s.members(v, [&](std::string_view key, OnDemand::Value& e) {
            std::size_t i = 0;
            while (i < seen.size() && profile_keys[i].key != key) ++i;
            if (i == seen.size()) return s.skip(e);
            if (seen[i]) return s.fail("duplicate key " + morvel::json::quoted(key));
            seen[i] = true;
            return profile_keys[i].read(s, e, out);
        });
    });
}

std::string write_profile(const Profile& p) {
    std::string out = "{";
    for (const ProfileKey& k : profile_keys) {
        if (&k != profile_keys) out += ',';
        out += '"';
        out += k.key;
        out += "\":";
        k.write(out, p);
    }
    out += '}';
    return out;
}

Profile Profile::load() {
    const fs::path path = profile_path();
    remove_stale_temps(path.parent_path());
    bool existed = false;
    std::optional<std::string> text = read_file(path, existed);
    if (!text && existed) unreadable_file() = path;
    if (!text) {
        bool legacy_existed = false;
        text = read_file(path.parent_path().parent_path() / "Morvel One Zeph" / "profile.json", legacy_existed);
    }
    Profile profile;
    if (!text) {
        profile = make_default();
    } else if (auto parsed = read_profile(*text)) {
        profile = std::move(*parsed);
    } else {
        profile = make_default();
        // Only the file at the profile path is ever overwritten.
        if (existed) unreadable_file() = path;
    }
    if (const char* server = std::getenv("MORVEL_SERVER")) {
        const std::string_view v(server);
        if (simdjson::validate_utf8(v.data(), v.size())) profile.server = std::string(v);
    }
    (void)profile.normalize();
    return profile;
}

bool Profile::normalize() {
    name = clean_name(name);
    if (rules && !rules->valid()) rules.reset();
    fov = std::min(std::max(fov, 55.0f), 95.0f);
    sensitivity = std::min(std::max(sensitivity, 0.1f), 3.0f);
    volume = std::min(std::max(volume, 0.0f), 1.0f);
    auto canonical = morvel::origin(server);
    if (!canonical) return false;
    if (*canonical == legacy_server_origins[0] || *canonical == legacy_server_origins[1]) {
        canonical = std::string(default_server_origin);
    }
    server = std::move(*canonical);
    return !name.empty();
}

void Profile::save() const {
    const fs::path path = profile_path();
    fs::path temp = path;
    temp.replace_extension(std::to_string(::getpid()) + ".tmp");
    const std::string text = write_profile(*this);

    std::error_code ec;
    fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    if (ec) return warn("Profile: " + ec.message());

    // Keep a file we could not read: it may hold the only copy of the player's tokens.
    if (auto& bad = unreadable_file(); bad && *bad == path) {
        const auto aside = move_aside(path);
        if (!aside && fs::exists(path)) return warn("Profile: " + aside.failure().detail);
        if (aside) warn("Profile: kept the unreadable profile as " + aside->string());
        bad.reset();
    }

    // A stale temporary file could carry other permissions: start from nothing, owner-only.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return warn(std::string("Profile: ") + std::strerror(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return warn(std::string("Profile: ") + std::strerror(err));
        }
        written += static_cast<std::size_t>(n);
    }
    // On disk before it replaces the old file, so a crash never leaves half a profile.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) return warn(std::string("Profile: ") + std::strerror(synced != 0 ? synced : closed));
    if (::rename(temp.c_str(), path.c_str()) != 0) warn(std::string("Profile: ") + std::strerror(errno));
}

std::string Profile::token() {
    if (auto found = tokens.find(server); found != tokens.end()) return found->second;
    std::optional<std::string> token;
    if (server == default_server_origin) {
        for (std::string_view legacy : legacy_server_origins) {
            if (auto found = tokens.find(std::string(legacy)); found != tokens.end()) {
                token = found->second;
                break;
            }
        }
    }
    if (!token) token = random_hex();
    tokens.emplace(server, *token);
    save();
    return *token;
}
