// The title menu. The entries are windows holding a line of TrueType text;
// the arrow keys move the highlight and Return takes it, or a click takes
// the entry under the mouse. A title left alone for idle_seconds takes the
// first entry itself, so that a run nobody plays still shows the levels.
// What was taken is left in ::g_menu_choice for the project script.
class MenuEntry {
    menu = null;
    index = 0;
    constructor(owner, position) { menu = owner; index = position }
    function OnClick(event, info) { menu.Take(index, "mouse") }
}

class Title {
    static names = ["Crate yard", "Lamp hall", "Quit"];
    windows = null;
    entries = null;
    selected = 0;
    frames = 0;
    idle_seconds = 8.0;
    shown_at = 0;

    function OnSetup(ui) {
        windows = []
        entries = []
        shown_at = g_clock
        // The menu fades in from black through the 2D scene's command list.
        UISetGlobalFadeEffect(ui, 1)
        UISetCommandList(ui, "globalfade 0,0.4;")
        foreach (i, name in names) {
            local window = UIAddWindow(ui, 10 + i, 440, 420 + i * 110, 400, 80)
            WindowSetStyle(window, StyleNoTitleBar)
            local text = UIAddStaticTextWidget(ui, 20 + i, name, "default")
            TextSetSize(text, 40)
            TextSetColor(text, 255, 250, 230, 255)
            WindowSetBaseWidget(window, text)
            local entry = MenuEntry(this, i)
            WindowSetEventHandlerWithContext(window, EventLeftMouseClick, entry, entry.OnClick)
            // Each entry slides in from the left, later ones a little later.
            local y = 420 + i * 110
            WindowSetCommandList(window, format("toposition 0,-400,%d; toposition %.1f,440,%d;", y, 0.3 + 0.1 * i, y))
            windows.append(window)
            entries.append(entry)
        }
        Highlight()
        Say("Title menu set up with " + names.len() + " entries")
    }

    function Highlight() {
        foreach (i, window in windows)
            WindowSetBackgroundColor(window, i == selected ? 0xF02060C0 : 0xC0182830)
    }

    function Take(index, how) {
        if ("g_menu_choice" in getroottable() && ::g_menu_choice != null) return
        selected = index
        Highlight()
        Say("Menu: '" + names[index] + "' taken by " + how)
        ::g_menu_choice <- names[index]
    }

    function OnUpdate(ui) {
        frames += 1
        if (g_clock - shown_at >= idle_seconds * SystemClockFrequency) Take(0, "the idle timer")
        KeyboardUpdate()
        for (local key = KeyboardPoolFunction(DeviceKeyPress); key != 0;
             key = KeyboardPoolFunction(DeviceKeyPress)) {
            shown_at = g_clock
            if (key == KeyDownArrow || key == KeyUpArrow) {
                selected = (selected + (key == KeyDownArrow ? 1 : names.len() - 1)) % names.len()
                Highlight()
                Say("Menu: '" + names[selected] + "' highlighted")
            } else if (key == KeyReturn || key == KeyEnter) {
                Take(selected, "keyboard")
            }
        }
    }

    function OnDelete(ui) { Say("Title menu closed after " + frames + " frames") }
}
