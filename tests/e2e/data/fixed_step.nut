// Included into the end-to-end runs (-I): the engine clock advances one
// thirtieth of a second a frame, so that what the game times (its levels,
// the menu's slides, physics) happens on the same frames on any machine
// and the input script's frames meet the same screens.
EngineSetFixedDeltaFrame(g_engine, 1.0 / 30.0)
print("Fixed frame step of 1/30 s")
