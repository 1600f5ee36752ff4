// The project script of the example game: shows the title menu, starts the
// level the menu hands it, goes on to the next level when one is over and
// back to the title after the last, and ends the run when the menu says
// Quit.
//
// Definitions on the command line: -Df level_seconds <s> sets the length of
// a level; -Ds grab_folder <folder/> saves pictures of the display there as
// TGA files (the title as first shown, and each level).
class Game {
    level_seconds = 6.0;   // set by the project document
    project = null;
    layers = null;
    level = -1;
    level_start = 0;
    title_frames = 0;
    titles_shown = 0;
    music = -1;
    static levels = ["yard.nms", "hall.nms"];

    function OnSetup(self) {
        project = self
        if ("level_seconds" in getroottable()) level_seconds = ::level_seconds
        // The raytracer (see Yard in level.nut) reads the geometry that the
        // renderer would otherwise free once it has it on the card.
        if ("grab_folder" in getroottable()) RendererSetCleanResourceOnSetup(g_render, false)
        layers = []
        ShowTitle()
    }

    function Clear() {
        foreach (layer in layers) ProjectUnloadScene(project, layer)
        layers = []
        if (music >= 0) MixerChannelStop(g_mixer, music)
        music = -1
    }

    function Add(document, z) {
        local layer = ProjectInstantiateScene(project, document)
        ProjectAddLayer(project, layer, z)
        layers.append(layer)
        return layer
    }

    function ShowTitle() {
        Clear()
        level = -1
        title_frames = 0
        titles_shown += 1
        ::g_menu_choice <- null
        // The lower z order is drawn last, on top.
        Add("lamp.nms", 2.0)
        Add("title.n2d", 1.0)
        // The title music is streamed from its Ogg file while the title is
        // up (music/theme.ogg, made by make_music.cpp and vorbis-tools).
        music = MixerStreamStart(g_mixer, "music/theme.ogg")
        if (music >= 0) {
            MixerChannelSetLoopMode(g_mixer, music, LoopRepeat)
            MixerChannelSetGain(g_mixer, music, 0.5)
            Say("Title music streamed on channel " + music)
        }
        Say("Title shown")
    }

    function StartLevel(index) {
        Clear()
        level = index
        level_start = g_clock
        Add(levels[index], 1.0)
        Say("Level " + (index + 1) + " '" + levels[index] + "' started")
    }

    function OnUpdate(self) {
        if (level < 0) {
            // Before the frame is drawn the display holds the last one.
            title_frames += 1
            if (title_frames == 30 && titles_shown == 1) Grab("title")
            local choice = ::g_menu_choice
            if (choice == "Quit") {
                Say("Quit taken: ending the run")
                ProjectEnd(project)
            } else if (choice == "Crate yard") {
                StartLevel(0)
            } else if (choice == "Lamp hall") {
                StartLevel(1)
            }
            return
        }
        if (g_clock - level_start >= level_seconds * SystemClockFrequency) {
            Say("Level " + (level + 1) + " over")
            if (level + 1 < levels.len()) StartLevel(level + 1)
            else ShowTitle()
        }
    }

    function OnClose(self) { Say("Game closed") }
}

// A picture of the display, when -Ds grab_folder names where to keep them.
function Grab(name) {
    if (!("grab_folder" in getroottable())) return
    local picture = PictureNew()
    RendererGrabDisplayToPicture(g_render, picture)
    local path = ::grab_folder + name + ".tga"
    Say((PictureSaveTGA(picture, path) ? "Grabbed " : "Could not grab ") + path)
}
