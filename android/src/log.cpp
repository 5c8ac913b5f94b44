// Log stand-in: "priority tag text" lines on stderr or in $TARVEX_LOG_FILE.
#include <android/log.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The log file stays open between lines: a daemon logs a dozen lines a
// cycle, and opening and closing the file for each one cost more than the
// cycle's own work. It is opened again when the variable names another file
// or the file was removed (a caller that starts a fresh log under the same
// name must not see its lines go to the old one).
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
int g_fd = -1;
char g_path[4096];

// The descriptor for path, or -1; g_mutex held.
int s_logFd(const char* path) {
    if (g_fd >= 0 && std::strcmp(path, g_path) == 0) {
        struct stat st;
        if (fstat(g_fd, &st) == 0 && st.st_nlink > 0) return g_fd;
    }
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    if (std::strlen(path) >= sizeof g_path) return -1;
    g_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (g_fd >= 0) std::strcpy(g_path, path);
    return g_fd;
}

// All of a line in one write, so that lines of concurrent writers never
// interleave.
int s_writeLine(int fd, int prio, const char* tag, const char* text) {
    char head[16];
    const int hn = std::snprintf(head, sizeof head, "%d ", prio);
    struct iovec iov[5] = {
        {head, static_cast<size_t>(hn)},
        {const_cast<char*>(tag), std::strlen(tag)},
        {const_cast<char*>(" "), 1},
        {const_cast<char*>(text), std::strlen(text)},
        {const_cast<char*>("\n"), 1},
    };
    size_t want = 0;
    for (const struct iovec& v : iov) want += v.iov_len;
    ssize_t n;
    do {
        n = writev(fd, iov, 5);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(want) ? static_cast<int>(n) : -1;
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (!tag) tag = "";
    if (!text) text = "";
    const char* path = std::getenv("TARVEX_LOG_FILE");
    if (path && *path) {
        pthread_mutex_lock(&g_mutex);
        const int fd = s_logFd(path);
        const int n = fd >= 0 ? s_writeLine(fd, prio, tag, text) : -2;
        pthread_mutex_unlock(&g_mutex);
        if (n != -2) return n;
    }
    const int n = std::fprintf(stderr, "%d %s %s\n", prio, tag, text);
    std::fflush(stderr);
    return n < 0 ? -1 : n;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    char buf[1024];
    if (!fmt) fmt = "";
    std::vsnprintf(buf, sizeof buf, fmt, ap);  // longer texts are cut, as on the device
    return __android_log_write(prio, tag, buf);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}
