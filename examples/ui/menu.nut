// The script of the main menu example: the 2D scene calls these with itself
// as the only argument.
class MainMenu {
    frames = 0;

    function OnSetup(ui) {
        print("Main menu set up.\n");
    }

    function OnUpdate(ui) {
        frames += 1;
        ::menu_frames <- frames;
    }

    function OnDelete(ui) {
        print("Main menu closed after " + frames + " frames.\n");
    }
}
