package tarvex.testkit;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * A burst whose get(at) keeps the library's call inside it until {@link #release}: the libraries
 * read the list while they hold their lock, so once {@link #awaitReached} is true the call holds
 * the lock and runs, and it cannot end before the test lets it go. A cancel sent then reaches a run
 * in progress however slow the machine is.
 */
public final class HeldBurst extends ArrayList<byte[]> {
    private final int at;
    private final long limitMs;
    private final CountDownLatch reached = new CountDownLatch(1), go = new CountDownLatch(1);
    private volatile boolean timedOut;

    /**
     * Holds the call at its get(at) until released, for three times limitMs at most (a test that
     * never releases ends, and fails {@link #heldUntilReleased}); limitMs bounds the wait for the call
     * to get there.
     */
    public HeldBurst(List<byte[]> frames, int at, long limitMs) {
        super(frames);
        this.at = at;
        this.limitMs = limitMs;
    }

    @Override
    public byte[] get(int i) {
        if (i == at && reached.getCount() > 0) {
            reached.countDown();
            try {
                timedOut = !go.await(3 * limitMs, TimeUnit.MILLISECONDS);
            } catch (InterruptedException e) {
                timedOut = true;
                Thread.currentThread().interrupt();
            }
        }
        return super.get(i);
    }

    /** Whether a call reached get(at) within limitMs. */
    public boolean awaitReached() throws InterruptedException {
        return reached.await(limitMs, TimeUnit.MILLISECONDS);
    }

    /** Whether the call stayed held until {@link #release} (not let go by the bound). */
    public boolean heldUntilReleased() {
        return !timedOut;
    }

    /** Lets the held call go on. */
    public void release() {
        go.countDown();
    }
}
