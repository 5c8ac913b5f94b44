#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string s_slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(AndroidLog, WritesFormattedLinesToTheNamedFile) {
    std::string path = "/tmp/tarvex_log_" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    setenv("TARVEX_LOG_FILE", path.c_str(), 1);
    __android_log_print(ANDROID_LOG_INFO, "CorlanOrvApiDaemon", "azimuth %d pitch %+d %s", 271, -5, "ok");
    __android_log_print(ANDROID_LOG_ERROR, "tag2", "%05.1f|%x", 3.25, 0xbeefu);
    unsetenv("TARVEX_LOG_FILE");
    EXPECT_EQ(s_slurp(path), "4 CorlanOrvApiDaemon azimuth 271 pitch -5 ok\n6 tag2 003.2|beef\n");
    std::remove(path.c_str());
}

TEST(AndroidLog, CutsOverlongTextInsteadOfOverflowing) {
    std::string path = "/tmp/tarvex_log_long_" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    setenv("TARVEX_LOG_FILE", path.c_str(), 1);
    std::string big(5000, 'x');
    __android_log_print(ANDROID_LOG_WARN, "t", "%s", big.c_str());
    unsetenv("TARVEX_LOG_FILE");
    std::string got = s_slurp(path);
    ASSERT_GT(got.size(), 100u);
    EXPECT_EQ(got.substr(0, 4), "5 t ");
    EXPECT_EQ(got.back(), '\n');
    EXPECT_LT(got.size(), 1100u);
    std::remove(path.c_str());
}

}  // namespace
