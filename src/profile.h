// The player profile: name, server, settings, saved rules and one identity token per
// server, kept in "profile.json" in the per-user folder. Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "morvel_base/result.h"
#include "morvel_sim/types.h"

// The server a fresh profile talks to: the server's default port on this machine.
inline constexpr std::string_view default_server_origin = "http://localhost:8787";
// Origins that earlier versions used as their default; a profile still holding one is moved
// to the current default. Reserved names, so no address a player means can equal them.
inline constexpr std::string_view legacy_server_origins[2] = {"https://play.morvel.invalid",
                                                              "https://duel.morvel.invalid"};

struct Profile {
    std::string name;
    std::string server;
    morvel::Difficulty difficulty = morvel::Difficulty::normal;
    std::optional<morvel::Rules> rules;
    float sensitivity = 1.0f;
    float volume = 0.55f;
    float fov = 72.0f;  // degrees
    bool antialias = true;
    std::map<std::string, std::string> tokens;  // origin -> 64 hex digits, sorted by key bytes

    // The defaults with a fresh random name ("Rookie" and 4 hex digits).
    static Profile make_default();
    // The stored profile, the legacy one, or the defaults; never fails and writes nothing.
    static Profile load();
    // Cleans in place; false when the server is unusable or the name ends up empty.
    bool normalize();
    // Writes the file (owner-only, replaced atomically); failures are logged.
    void save() const;
    // The identity token for the current server, made (and saved) on first use.
    std::string token();

    friend bool operator==(const Profile&, const Profile&) = default;
};

// HOME + "Library/Application Support/Vantor 1v1/profile.json" (relative without HOME).
std::filesystem::path profile_path();

// The file's JSON reader: one object, white space after it only, no repeated key; unknown
// keys skipped; a missing key takes the default of a fresh default profile.
morvel::Result<Profile> read_profile(std::string_view text);
// The file's compact JSON text.
std::string write_profile(const Profile& profile);

// Appends each byte as two lower-case hex digits.
void push_hex(std::span<const std::uint8_t> bytes, std::string& out);
