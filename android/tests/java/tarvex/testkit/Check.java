package tarvex.testkit;

/** Minimal assertion counter for Java tests run on the ARM JVM. */
public final class Check {
    private int passed, failed;

    /** Counts the check; returns ok. */
    public boolean that(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL: " + what);
        }
        return ok;
    }

    public void equal(long expected, long actual, String what) {
        that(expected == actual, what + ": expected " + expected + ", got " + actual);
    }

    /** Prints the closing line and ends the JVM with 0 only when nothing failed. */
    public void finish() {
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 && passed > 0 ? 0 : 1);
    }
}
