// Loads the GL libraries once and never unloads them: the video system
// unloads the driver when its last window closes, and the memory the driver
// keeps in its own globals would then read as leaked, in a module that can
// no longer be named. Built into the player of a sanitizer build, into the
// test programs that open the driver and into the library the tests preload
// into the player runs they start.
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

#if defined(__SANITIZE_ADDRESS__)
#define OV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(OV_ADDRESS_SANITIZER)
// The sanitizer runtime of this toolchain takes a dynamic TLS block of the
// driver's threads for an old C library's block with a header, and its leak
// check then reads through a wild pointer at exit: the check is made
// without that interception. Options given in the environment still apply
// after these.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
