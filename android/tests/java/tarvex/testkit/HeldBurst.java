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

    /** Holds the call at its get(at), for limitMs at most (a test that never releases ends). */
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
                go.await(limitMs, TimeUnit.MILLISECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        return super.get(i);
    }

    /** Whether a call reached get(at) within limitMs. */
    public boolean awaitReached() throws InterruptedException {
        return reached.await(limitMs, TimeUnit.MILLISECONDS);
    }

    /** Lets the held call go on. */
    public void release() {
        go.countDown();
    }
}
