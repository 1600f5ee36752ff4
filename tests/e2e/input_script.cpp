// Preloaded into a player run: plays a script of input events into the
// player's event queue, each on the frame it names, the way the system's
// own events arrive. Frames are counted at each presentation of the GL
// window, so a script means the same thing however slow the machine is.
//
// OV_INPUT_SCRIPT names the script; each line is
//   <frame> key <scancode name>        a key pressed and released
//   <frame> down|up <scancode name>    a key pressed or released
//   <frame> move <x> <y>               the mouse moved to a window pixel
//   <frame> press|release <x> <y>      the left mouse button at a pixel
// '#' starts a comment. A line that does not read is reported on standard
// error and ends the program, so a broken script fails its test.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Step {
    long frame = 0;
    std::string action, name;
    int x = 0, y = 0;
};

std::vector<Step> ReadScript(const char* path) {
    std::vector<Step> steps;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "input script '%s' cannot be read\n", path);
        std::_Exit(125);
    }
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        Step step;
        if (!(words >> step.frame)) continue;
        bool read = static_cast<bool>(words >> step.action);
        if (step.action == "key" || step.action == "down" || step.action == "up")
            read = read && static_cast<bool>(words >> step.name) &&
                   SDL_GetScancodeFromName(step.name.c_str()) != SDL_SCANCODE_UNKNOWN;
        else if (step.action == "move" || step.action == "press" || step.action == "release")
            read = read && static_cast<bool>(words >> step.x >> step.y);
        else
            read = false;
        if (!read) {
            std::fprintf(stderr, "input script line does not read: %s\n", line.c_str());
            std::_Exit(125);
        }
        steps.push_back(step);
    }
    return steps;
}

void PushKey(const std::string& name, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = SDL_GetScancodeFromName(name.c_str());
    event.key.keysym.sym = SDL_GetKeyFromScancode(event.key.keysym.scancode);
    event.common.timestamp = SDL_GetTicks();
    SDL_PushEvent(&event);
}

void PushMouse(Uint32 window, const Step& step) {
    SDL_Event event{};
    if (step.action == "move") {
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = window;
        event.motion.x = step.x;
        event.motion.y = step.y;
    } else {
        const bool down = step.action == "press";
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = window;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = step.x;
        event.button.y = step.y;
    }
    event.common.timestamp = SDL_GetTicks();
    SDL_PushEvent(&event);
}

struct Player {
    std::vector<Step> steps;
    size_t next = 0;
    long frame = 0;
    Player() {
        if (const char* path = std::getenv("OV_INPUT_SCRIPT")) steps = ReadScript(path);
    }
};

Player& State() {
    static Player player;
    return player;
}

} // namespace

// Events pushed now are read by the frame that follows the presentation.
extern "C" void SDL_GL_SwapWindow(SDL_Window* window) {
    using Swap = void (*)(SDL_Window*);
    static const Swap swap = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    if (swap) swap(window);
    Player& player = State();
    ++player.frame;
    const Uint32 id = SDL_GetWindowID(window);
    for (; player.next < player.steps.size() && player.steps[player.next].frame <= player.frame;
         ++player.next) {
        const Step& step = player.steps[player.next];
        if (step.action == "key") {
            PushKey(step.name, true);
            PushKey(step.name, false);
        } else if (step.action == "down" || step.action == "up") {
            PushKey(step.name, step.action == "down");
        } else {
            PushMouse(id, step);
        }
    }
}
