// Scene script of the player tests.
class Counting {
    frames = 0;
    function OnSetup(scene) {
        print("scene sees level " + level + " " + typeof level + ", name " + name + ", speed " + speed)
    }
    function OnUpdate(scene) { frames += 1 }
    function OnDelete(scene) { print("scene ran " + frames + " updates") }
}
