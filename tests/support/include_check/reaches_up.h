// Reaches up into libraries built above the folder that holds it: the
// include check must name both lines.
#include "render/renderer.h"
#include "../../scene/include/scene/scene.h"
#include "foundation/log.h"
#include <vector>
