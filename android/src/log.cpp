// Log stand-in: "priority tag text" lines on stderr or in $TARVEX_LOG_FILE.
#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (!tag) tag = "";
    if (!text) text = "";
    const char* path = std::getenv("TARVEX_LOG_FILE");
    FILE* f = (path && *path) ? std::fopen(path, "a") : stderr;
    if (!f) f = stderr;
    // One write per line, so lines of concurrent writers never interleave.
    int n = std::fprintf(f, "%d %s %s\n", prio, tag, text);
    if (f != stderr) std::fclose(f); else std::fflush(f);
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
