// The boot script: the player runs it once the project has opened and the
// script API is registered, before any scene is loaded. It declares the
// classes the engine makes instances of by name when it hands rectangles
// and boxes to scripts (a Vector is the engine's own class).

// An integer rectangle: start (sx, sy) inclusive, end (ex, ey) exclusive.
class Rect {
    sx = 0.0;
    sy = 0.0;
    ex = 0.0;
    ey = 0.0;

    constructor(start_x = 0.0, start_y = 0.0, end_x = 0.0, end_y = 0.0) {
        sx = start_x;
        sy = start_y;
        ex = end_x;
        ey = end_y;
    }

    function Width() { return ex - sx; }
    function Height() { return ey - sy; }
}

// An axis-aligned box: its lowest and highest corners.
class MinMax {
    min = null;
    max = null;

    constructor() {
        min = Vector();
        max = Vector();
    }

    function Size() { return max - min; }
    function Centre() { return (min + max) * 0.5; }
}
