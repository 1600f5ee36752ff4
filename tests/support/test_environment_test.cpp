// Every test executable runs this: the variables CTest is asked to set for
// each test (headless drivers, sanitizer options, leak suppressions) must
// each arrive as a variable of its own, with its whole value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

TEST(TestEnvironment, EveryVariableReachesEachTest) {
    const char* list_path = std::getenv("OV_TEST_ENVIRONMENT_FILE");
    if (!list_path) GTEST_SKIP() << "started outside CTest";
    std::ifstream list(list_path);
    ASSERT_TRUE(list.is_open()) << "OV_TEST_ENVIRONMENT_FILE is '" << list_path << "'";
    int checked = 0;
    std::string entry;
    while (std::getline(list, entry)) {
        if (entry.empty()) continue;
        const size_t equals = entry.find('=');
        ASSERT_NE(equals, std::string::npos) << entry;
        const std::string name = entry.substr(0, equals);
        const char* value = std::getenv(name.c_str());
        ASSERT_NE(value, nullptr) << name << " is not set";
        EXPECT_EQ(std::string(value), entry.substr(equals + 1)) << name;
        ++checked;
    }
    // The headless drivers, the three sanitizer variables and the list itself.
    EXPECT_GE(checked, 7);
}
