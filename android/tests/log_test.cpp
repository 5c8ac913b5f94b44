/*
 * Checks the log functions from the outside, by comparing the text that lands in a file. Each test
 * points TARVEX_LOG_FILE at a path under /tmp, logs, unsets the variable and reads the file back.
 * The logger looks the variable up on every call, so a change takes effect with the next line. It
 * also appends, so a leftover file has to be removed before a test starts; the process id in the
 * names keeps parallel runs apart.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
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
    // INFO is 4 and ERROR is 6. 3.25 is exact in binary, so %.1f rounds the tie to the even digit,
    // 3.2, and the width of 5 pads it to 003.2.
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
    // The 1024-byte format buffer keeps 1023 of the 5000 characters; with the 4-byte head and the
    // newline the line is 1028 bytes.
    EXPECT_LT(got.size(), 1100u);
    std::remove(path.c_str());
}

// The file stays open between lines; a removed file, or the variable naming
// another one, must still get the next lines where a reader looks for them.
TEST(AndroidLog, FollowsARemovedFileAndAChangedName) {
    const std::string a = "/tmp/tarvex_log_a_" + std::to_string(getpid()) + ".txt";
    const std::string b = "/tmp/tarvex_log_b_" + std::to_string(getpid()) + ".txt";
    std::remove(a.c_str());
    std::remove(b.c_str());
    setenv("TARVEX_LOG_FILE", a.c_str(), 1);
    for (int round = 0; round < 3; ++round) {
        __android_log_print(ANDROID_LOG_DEBUG, "t", "first %d", round);
        __android_log_print(ANDROID_LOG_DEBUG, "t", "second %d", round);
        const std::string want = "3 t first " + std::to_string(round) + "\n3 t second " + std::to_string(round) + "\n";
        EXPECT_EQ(s_slurp(a), want) << "round " << round;
        // The logger still holds this file open, so the next round passes only if it notices the
        // lost link and creates the file anew.
        ASSERT_EQ(std::remove(a.c_str()), 0);
    }
    // Another writer's text in between is kept: lines are appended.
    {
        std::ofstream out(a);
        out << "other\n";
    }
    __android_log_write(ANDROID_LOG_WARN, "t", "after");
    EXPECT_EQ(s_slurp(a), "other\n5 t after\n");
    setenv("TARVEX_LOG_FILE", b.c_str(), 1);
    __android_log_write(ANDROID_LOG_WARN, "u", "to b");
    // Going back to the first name makes the logger reopen that file, which must keep its earlier
    // lines.
    setenv("TARVEX_LOG_FILE", a.c_str(), 1);
    __android_log_write(ANDROID_LOG_WARN, "u", "to a");
    unsetenv("TARVEX_LOG_FILE");
    EXPECT_EQ(s_slurp(a), "other\n5 t after\n5 u to a\n");
    EXPECT_EQ(s_slurp(b), "5 u to b\n");
    std::remove(a.c_str());
    std::remove(b.c_str());
}

}  // namespace
