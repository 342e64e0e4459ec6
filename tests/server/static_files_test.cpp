// The static-file fallback never leaves its root.
#include "static_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vantor::static_files {
namespace {

namespace fs = std::filesystem;

// Builds a small web root on disk for each test and checks what resolve() makes of a raw request
// target. The answer is a variant, so a test first asks which alternative it holds (File, Redirect
// or NotFound) and then looks at the path or location inside. The root sits one level below base_,
// which leaves room for a real file outside it that escape attempts can aim at. The content type
// test at the end needs no files and skips the fixture.
class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart. Tests in one process
        // share the path, so leftovers are removed before building.
        base_ = fs::temp_directory_path() / ("static-test-" + std::to_string(::getpid()));
        fs::remove_all(base_);
        root_ = base_ / "web";
        fs::create_directories(root_ / "sub");
        // Stays without an index.html, so "/empty/" must come back as NotFound.
        fs::create_directories(root_ / "empty");
        fs::create_directories(root_ / "a" / "b");
        write(root_ / "index.html", "home");
        write(root_ / "sub" / "index.html", "sub");
        write(root_ / "a b.txt", "spaced");
        // A real file just outside the root: an escape would find it, so NotFound can't merely
        // mean that the file is missing.
        write(base_ / "secret.txt", "outside");
        fs::create_symlink(base_ / "secret.txt", root_ / "leak.txt");
        fs::create_symlink(base_, root_ / "up");
        // The one link whose target stays inside the root, so it must be served, unlike the two
        // above.
        fs::create_symlink(root_ / "a b.txt", root_ / "inside.txt");
    }
    void TearDown() override { fs::remove_all(base_); }
    static void write(const fs::path& p, const char* text) { std::ofstream(p) << text; }

    fs::path base_;
    fs::path root_;
};

TEST_F(StaticFilesTest, ServesFilesAndIndexes) {
    struct Case {
        const char* target;
        fs::path expected;
    };
    for (const Case& c : {Case{"/", "index.html"}, Case{"/index.html", "index.html"}, Case{"/sub/", "sub/index.html"},
                          Case{"/sub/?q=1", "sub/index.html"}, Case{"/a%20b.txt", "a b.txt"},
                          Case{"/./sub//index.html", "sub/index.html"}, Case{"/inside.txt", "a b.txt"}}) {
        const Lookup l = resolve(root_, c.target);
        ASSERT_TRUE(std::holds_alternative<File>(l)) << c.target;
        // Canonical paths have their links followed, so "/inside.txt" is expected as "a b.txt",
        // the file it points to.
        EXPECT_EQ(std::get<File>(l).path, fs::canonical(root_ / c.expected)) << c.target;
    }
}

TEST_F(StaticFilesTest, AFileAskedForAsADirectoryIsNotFound) {
    // A trailing slash or dot segment names a directory: never the file of that name.
    for (const char* target : {"/index.html/", "/sub/index.html/.", "/index.html//", "/index.html/%2e",
                               "/a%20b.txt/./", "/inside.txt/", "/sub/index.html/?q=1"}) {
        EXPECT_TRUE(std::holds_alternative<NotFound>(resolve(root_, target))) << target;
    }
    // Dot segments before the file name still reach it.
    EXPECT_TRUE(std::holds_alternative<File>(resolve(root_, "/sub/./index.html")));
}

TEST_F(StaticFilesTest, RedirectsDirectoriesWithoutSlashToASingleSlashPath) {
    struct Case {
        const char* target;
        const char* location;
    };
    // Only slashes in the path collapse: "///sub?q=a//b" keeps the "//" in its query. Escapes stay
    // as written, so "/%73ub" gains a slash but is not decoded to "/sub/".
    for (const Case c : {Case{"/sub?x=2", "/sub/?x=2"}, Case{"//sub", "/sub/"}, Case{"///sub?q=a//b", "/sub/?q=a//b"},
                         Case{"/a//b", "/a/b/"}, Case{"//a///b", "/a/b/"}, Case{"/./sub", "/sub/"},
                         Case{"/.//sub", "/sub/"}, Case{"/%2e//sub", "/sub/"}, Case{"/sub/.", "/sub/"},
                         Case{"/.", "/"}, Case{"//.", "/"}, Case{"/%73ub", "/%73ub/"}}) {
        const Lookup l = resolve(root_, c.target);
        ASSERT_TRUE(std::holds_alternative<Redirect>(l)) << c.target;
        EXPECT_EQ(std::get<Redirect>(l).location, c.location) << c.target;
    }
}

TEST_F(StaticFilesTest, NoTargetRedirectsToAnotherHost) {
    // A browser reads a location starting with "//" or "/\\" as one on another host.
    for (const char* target : {"//sub", "/\\sub", "/\\/sub", "//\\sub", "/%5csub", "/%5c%5csub", "/%2fsub",
                               "/%2f%2fsub", "//%2fsub", "/%2F/sub", "/./%2fsub", "/%09/sub", "/%00/sub"}) {
        const Lookup l = resolve(root_, target);
        // NotFound and File pass as they are, since they carry no location.
        if (const auto* r = std::get_if<Redirect>(&l)) {
            // Stops the test before the second character is read from a location that is too
            // short.
            ASSERT_GE(r->location.size(), 2u) << target;
            EXPECT_EQ(r->location[0], '/') << target;
            EXPECT_NE(r->location[1], '/') << target << " -> " << r->location;
            EXPECT_NE(r->location[1], '\\') << target << " -> " << r->location;
        }
    }
}

TEST_F(StaticFilesTest, NeverLeavesTheRoot) {
    for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/sub/../../secret.txt",
                               "/..%2fsecret.txt", "/..%5csecret.txt", "/leak.txt", "/up/secret.txt",
                               "//etc/passwd", "/%00", "/missing.html", "/empty/", "/bad%zz", "/bad%2", "relative",
                               ""}) {
        EXPECT_TRUE(std::holds_alternative<NotFound>(resolve(root_, target))) << target;
    }
}

TEST(ContentType, ByExtension) {
    EXPECT_EQ(content_type("a/index.html"), "text/html");
    // The extension is matched without regard to case.
    EXPECT_EQ(content_type("app.JS"), "text/javascript");
    EXPECT_EQ(content_type("x.png"), "image/png");
    EXPECT_EQ(content_type("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace vantor::static_files
