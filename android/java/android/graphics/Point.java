package android.graphics;

public final class Point {
    public int x, y;

    public Point() {}

    public Point(int x, int y) {
        this.x = x;
        this.y = y;
    }

    @Override public String toString() { return "Point(" + x + ", " + y + ")"; }
}
