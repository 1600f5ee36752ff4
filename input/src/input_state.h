// Process-wide input state shared inside the library.
#pragma once

class nInputBackend;

// The back-end the game-device interface was created on; null while there
// is no interface.
nInputBackend* GetGameInputBackend();
