// An emitter of one living particle, as the particle drawing tests place it.
#pragma once

#include "scene/particles.h"

namespace gltest {

// Makes the emitter's pool one slot long for the model and brings its
// particle to life where it is placed, of the size, white at full opacity;
// null when the pool cannot be made.
inline nParticle* PlaceOneParticle(nEmitter& emitter, nParticleModel* model,
                                   const nVector& position, float size) {
    emitter.SetParticleModel(model);
    emitter.SetPoolSize(1);
    if (!emitter.AllocatePool()) return nullptr;
    nParticle& particle = emitter.GetPool()[0];
    particle.age = 1.0f;
    particle.position = position;
    particle.size = size;
    particle.red = particle.green = particle.blue = particle.opacity = 1.0f;
    return &particle;
}

} // namespace gltest
