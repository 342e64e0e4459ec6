// The program's command line: only an argument exactly "--smoke", in any position, asks for
// the smoke picture.
#include "setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool smoke(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return smoke_requested(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, OnlyTheExactSmokeSwitchCounts) {
    struct Case {
        std::vector<std::string> args;
        bool smoke;
    } cases[] = {
        {{"vantor-1v1", "--smoke"}, true},
        {{"vantor-1v1", "foo", "--smoke"}, true},
        {{"--smoke"}, true},  // the program name counts too
        {{"vantor-1v1"}, false},
        {{"vantor-1v1", "--smoke=1"}, false},
        {{"vantor-1v1", "--SMOKE"}, false},
        {{"vantor-1v1", "smoke"}, false},
        {{"vantor-1v1", "--smoke "}, false},
        {{}, false},
    };
    for (const Case& k : cases) {
        std::string joined;
        for (const auto& a : k.args) joined += "[" + a + "]";
        EXPECT_EQ(smoke(k.args), k.smoke) << joined;
    }
}

}  // namespace
