// The OpenGL renderer: draws the engine's render queue into a window of its
// own, through deferred shading or the fixed-function path.
#pragma once

class nRenderer;
class nVantor;

// A new OpenGL renderer on the engine, closed; with register_renderer it
// becomes the engine's current renderer. Null when memory runs out.
nRenderer* NewGL3Renderer(nVantor* engine, bool register_renderer);
