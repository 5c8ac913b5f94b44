package tarvex.testkit;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * The libraries' log as the log stand-in appends it to $TARVEX_LOG_FILE, which the test's driver
 * sets: "PRIORITY TAG TEXT" lines. A call that finds the library lock held writes "thread TID waits
 * for the library lock (N ahead)" at debug priority before it waits, after a cancel can reach it: a
 * test that needs a call to be waiting waits for that call's line, never for a time.
 */
public final class LibraryLog {
    private LibraryLog() {}

    /** The log written after mark ("" when there is none). */
    public static String since(long mark) {
        String f = file();
        if (f == null) return "";
        try (RandomAccessFile r = new RandomAccessFile(f, "r")) {
            long n = r.length() - mark;
            if (n <= 0) return "";
            byte[] b = new byte[(int) Math.min(n, 1 << 24)];
            r.seek(mark);
            r.readFully(b);
            return new String(b, StandardCharsets.UTF_8);
        } catch (IOException e) {
            return "";
        }
    }

    /**
     * Whether the log written after mark is exactly one warning line of tag for each pattern, in
     * their order, each line's text matching its pattern (java.util.regex) whole.
     */
    public static boolean warnedExactly(long mark, String tag, String... patterns) {
        String[] lines = since(mark).split("\n", -1);
        if (lines.length != patterns.length + 1 || !lines[patterns.length].isEmpty()) return false;
        for (int i = 0; i < patterns.length; i++)
            if (!lines[i].matches("5 " + java.util.regex.Pattern.quote(tag) + " " + patterns[i])) return false;
        return true;
    }

    /** The log file, or null when the driver set none. */
    public static String file() {
        String f = System.getenv("TARVEX_LOG_FILE");
        return f == null || f.isEmpty() ? null : f;
    }

    /** The calling thread's id in the kernel ("/proc/thread-self" is "PID/task/TID"). */
    public static int threadId() {
        try {
            return Integer.parseInt(Files.readSymbolicLink(Paths.get("/proc/thread-self")).getFileName().toString());
        } catch (IOException | NumberFormatException e) {
            return -1;
        }
    }

    /** The length of the log now: lines written later start at or after it. */
    public static long mark() {
        String f = file();
        return f == null ? 0 : new java.io.File(f).length();
    }

    /**
     * Waits until the log has, after mark, the wait line of thread tid: true once it has, false
     * when limitMs pass first or there is no log file.
     */
    public static boolean awaitWait(long mark, int tid, long limitMs) throws InterruptedException {
        if (file() == null || tid < 0) return false;
        String want = " thread " + tid + " waits for the library lock";
        long until = System.nanoTime() + limitMs * 1000000L;
        do {
            if (since(mark).contains(want)) return true;
            Thread.sleep(2);
        } while (System.nanoTime() < until);
        return false;
    }
}
