// Runs every Windows suite inside one application object.
#include "app/toolkit/toolkit.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    toolkit::Application app;
    return RUN_ALL_TESTS();
}
