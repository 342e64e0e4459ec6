// The renderer's line for a surface program the GL would not build: the GL's log spans several
// lines, the log format allows one.
#include "engine/gl/program_log.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ProgramLog, AnUnbuiltProgramIsOneLineInTheLogFormat) {
    testing::internal::CaptureStderr();
    engine::gl::report_unbuilt_program("#define BASE_TEX\n#define POINTS 2\n",
                                       "shader: 0:12(3): error: `x' undeclared\r\n0:14(1): error: syntax error\n\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR render: surface program (BASE_TEX, POINTS 2) does not build: shader: 0:12(3): error: `x' "
              "undeclared; 0:14(1): error: syntax error\n");
}

}  // namespace
