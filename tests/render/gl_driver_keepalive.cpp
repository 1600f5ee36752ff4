// Loads the GL libraries once and never unloads them: the video system
// unloads the driver when its last window closes, and leaks found in an
// unloaded module cannot be told apart or suppressed.
#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <initializer_list>
#include <string>

namespace {

struct DriverKeepAlive {
    DriverKeepAlive() {
        for (const char* name : {"libGLdispatch.so.0", "libOpenGL.so.0", "libGL.so.1", "libEGL.so.1",
                                 "libEGL_mesa.so.0", "libGLX_mesa.so.0", "libglapi.so.0"})
            dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        // The software driver itself, which the vendor library loads from
        // the dri folder beside it each time a display starts.
        void* vendor = dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NOLOAD);
        char folder[PATH_MAX] = "";
        if (vendor && dlinfo(vendor, RTLD_DI_ORIGIN, folder) == 0)
            dlopen((std::string(folder) + "/dri/swrast_dri.so").c_str(), RTLD_NOW | RTLD_NODELETE);
        if (vendor) dlclose(vendor);
    }
};

const DriverKeepAlive g_keep_alive;

} // namespace
