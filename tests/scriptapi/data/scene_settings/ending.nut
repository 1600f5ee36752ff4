// Asks for the end at every update; a reset in the same frame takes the
// request back, for as many updates as the command line's "resets".
class Ending {
    updates = 0;
    function OnUpdate(scene) {
        updates += 1;
        print("update " + updates);
        SceneEnd(scene);
        if (updates <= ::resets) SceneReset(scene);
    }
}
