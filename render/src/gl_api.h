// The GL headers as the renderer uses them: 1.1 linked directly, everything
// later through the entry-point table.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>
