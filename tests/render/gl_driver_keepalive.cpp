// Loads the GL libraries once and never unloads them: the video system
// unloads the driver when its last window closes, and leaks found in an
// unloaded module cannot be told apart or suppressed.
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct DriverKeepAlive {
    DriverKeepAlive() {
        for (const char* name : {"libGLdispatch.so.0", "libOpenGL.so.0", "libGL.so.1", "libEGL.so.1",
                                 "libEGL_mesa.so.0", "libGLX_mesa.so.0", "libglapi.so.0"})
            dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
};

const DriverKeepAlive g_keep_alive;

} // namespace
