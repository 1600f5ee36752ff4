#include "scene/aiworld.h"

#include "foundation/log.h"

nAIPath* nAIWorld::FindPath(const char* name) const {
    *g_log << "[*] "
           << "Could not find AI path '" << (name ? name : "") << "'.\n";
    return nullptr;
}
