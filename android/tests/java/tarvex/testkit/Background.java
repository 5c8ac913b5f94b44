package tarvex.testkit;

/** Threads for the Java tests: a call on its own thread, and a call repeated until stopped. */
public final class Background {
    private final Thread thread;
    private volatile boolean stop;

    private Background(Runnable body) {
        thread = new Thread(body);
    }

    /** Starts r on a new thread. */
    public static Thread start(Runnable r) {
        Thread t = new Thread(r);
        t.start();
        return t;
    }

    /** Calls r on a new thread every periodMs milliseconds until {@link #stopAndJoin}. */
    public static Background repeat(Runnable r, long periodMs) {
        final Background[] self = new Background[1];
        self[0] = new Background(() -> {
            while (!self[0].stop) {
                r.run();
                try {
                    Thread.sleep(Math.max(1, periodMs));
                } catch (InterruptedException e) {
                    return;
                }
            }
        });
        self[0].thread.start();
        return self[0];
    }

    public void stopAndJoin() throws InterruptedException {
        stop = true;
        thread.join();
    }
}
