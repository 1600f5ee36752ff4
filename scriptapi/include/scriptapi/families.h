// The families of native functions whose code lives in the script API
// itself; RegisterScriptAPI runs each in its place unless a registrar was
// installed for it.
#pragma once

#include "squirrel/squirrel.h"

// The UI: the 2D scene, its sprites and windows, widgets and text, then
// NullWindow and the style, alignment, format and event constants.
void RegisterUIBindings(HSQUIRRELVM vm);
// Include and FileExists, then (the global mouse switched to absolute mode)
// the mouse, keyboard and game-device functions and their constants.
void RegisterInputBindings(HSQUIRRELVM vm);
// Deletes the game devices scripts made and did not delete; their handles
// become deleted objects. For the end of a run.
void DeleteScriptInputDevices();
