local d = MetafileNew()
local root = MetafileAddRoot(d, "Root")
local leaf = MetatagAddChildWithValue(root, "leaf", 1.5)
MetatagAddChildWithValue(root, "n", 3)
MetatagAddChildWithValue(root, "s", "text")
MetatagAddChildWithValue(root, "b", true)
MetafileAddRootWithValue(d, "t", {})
MetafileAddRoot(d, "")
MetatagSetValue(root, 1)
MetatagSetValue(leaf, "x")
MetatagAddChild(leaf, "under")
foreach (tag in MetafileGetRoots(d)) { MetatagGetName(tag); MetatagGetType(tag); MetatagGetValue(tag) }
foreach (tag in MetatagGetChildren(root)) MetatagGetValue(tag)
MetafileGetTag(d, "Root:leaf;"); MetafileGetTypedTag(d, "Root:n", TagType_Integer)
MetatagGetTag(root, "n"); MetatagGetTypedTag(root, "s", TagType_String)
local kept = MetafileAddRoot(MetafileNew(), "gone")
try { MetatagGetName(kept) } catch (e) {}
d = null
try { MetatagGetValue(leaf) } catch (e) {}
SystemSeedRand(8192); SystemRand(10); SystemRand(-5); SystemRand(0)
SystemGetClock(); SystemGetClockFrequency(); SystemGetLocale(); SystemGetPlatform()
LoadThreadIsDone(Vector())
