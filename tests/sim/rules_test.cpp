#include <gtest/gtest.h>
#include "morvel_sim/types.h"
TEST(Rules, DefaultsValid) { EXPECT_TRUE(morvel::Rules{}.valid()); }
