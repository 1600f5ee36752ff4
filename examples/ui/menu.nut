// The script of the main menu example: the 2D scene calls these with itself
// as the only argument. The menu fades in from black, shows the cursor
// (hidden after three seconds without motion) and adds an options window
// whose sound check box a click toggles.
class MainMenu {
    frames = 0;
    options = null;
    sound = null;

    function OnSetup(ui) {
        print("Main menu set up.\n");
        UISetCursor(ui, "cursor.tga");
        UISetCursorAutoHideDelay(ui, 3);
        UISetGlobalFadeEffect(ui, 1);
        UISetCommandList(ui, "globalfade 0,0.5;");
        options = UIAddWindow(ui, 10, 980, 760, 240, 80);
        WindowSetTitle(options, "Options");
        WindowSetBackgroundColor(options, 0xE0402010);
        WindowAddStyle(options, StyleMovable);
        sound = UIAddCheckWidget(ui, 1, "Sound", "default", true);
        WindowSetBaseWidget(options, sound);
        WidgetSetEventHandlerWithContext(sound, EventLeftMouseClick, this, OnSoundClicked);
    }

    function OnSoundClicked(event, info) {
        CheckWidgetSetState(sound, !CheckWidgetGetState(sound));
        print("Sound " + (CheckWidgetGetState(sound) ? "on" : "off") + ".\n");
    }

    function OnUpdate(ui) {
        frames += 1;
        ::menu_frames <- frames;
    }

    function OnDelete(ui) {
        print("Main menu closed after " + frames + " frames.\n");
    }
}
