// The drawers of geometry, particles and terrain for each pass kind.
#include "gl3_renderer.h"

void nGL3Renderer::DrawGeometryPrimitives(int, nGeometry*) {}
void nGL3Renderer::DrawParticles(int, nEmitter*) {}
void nGL3Renderer::DrawTerrain(int, nTerrainNode*) {}
