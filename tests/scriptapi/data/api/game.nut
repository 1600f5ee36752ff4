class Game {
    frames = 0;
    function OnSetup(project) {
        local root = getroottable();
        root[check](project);
        if (!((check + "_frame") in root)) ProjectEnd(project);
    }
    function OnUpdate(project) {
        frames += 1;
        local root = getroottable();
        if ((check + "_frame") in root && root[check + "_frame"](project, frames)) ProjectEnd(project);
    }
}
