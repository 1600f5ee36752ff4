local c = EngineNewResourceCache(g_engine);
EngineSetResourceCache(g_engine, c);
local t = EngineCreateCanvasTexture(g_engine, 1e30, -5.5);
local u = EngineCreateTexture(g_engine, 4, 4, true);
EngineSetClockScale(g_engine, 0.0 / 0.0);
EngineSetFixedDeltaFrame(g_engine, -1e30);
print(Mod(-7, 3) + AbsMod(7, -3));
try { Mod(-2147483647 - 1, -1); } catch (e) {}
local h = CObject();
try { h.position(); } catch (e) {}
try { g_engine.loadGeometry("x", true, 1); } catch (e) {}
local k = clone g_engine;
try { k.isValid(); } catch (e) {}
EngineClearResourceCache(g_engine);
