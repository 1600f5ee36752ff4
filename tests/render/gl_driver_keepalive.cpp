// Loads the GL libraries once and never unloads them: the video system
// unloads the driver when its last window closes, and leaks found in an
// unloaded module cannot be told apart or suppressed.
#include <dlfcn.h>

#include <initializer_list>
#include <string>

namespace {

struct DriverKeepAlive {
    DriverKeepAlive() {
        for (const char* name : {"libGLdispatch.so.0", "libOpenGL.so.0", "libGL.so.1", "libEGL.so.1",
                                 "libEGL_mesa.so.0", "libGLX_mesa.so.0", "libglapi.so.0"})
            dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        // The software driver itself is loaded by path from the dri folder
        // next to the vendor library.
        Dl_info info{};
        void* vendor = dlsym(RTLD_DEFAULT, "__egl_Main");
        if (vendor && dladdr(vendor, &info) && info.dli_fname) {
            std::string folder(info.dli_fname);
            folder.erase(folder.find_last_of('/') + 1);
            for (const char* driver : {"swrast_dri.so", "kms_swrast_dri.so"})
                dlopen((folder + "dri/" + driver).c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        }
    }
};

const DriverKeepAlive g_keep_alive;

} // namespace
