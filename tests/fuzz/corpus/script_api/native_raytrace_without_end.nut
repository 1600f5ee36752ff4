// A trace of the largest picture, gathering light with the most directions and
// bounces: it ends at the input's stop request, not at the fuzzer's timeout.
local tracer = EngineNewRaytracer(g_engine)
local eye = SceneAddCamera(g_scene, "eye")
SceneSetCurrentCamera(g_scene, eye)
RaytracerSetScene(tracer, g_scene)
RaytracerSetGlobalIllum(tracer, true, 100000, 100000)
RaytracerSetAntialias(tracer, true, 100, 0.0, true)
print(RaytracerTrace(tracer, "trace.tga", 100000, 100000))
