local nan = 1e30 * 1e30 - 1e30 * 1e30;
ItemSetPosition(g_item, Vector(nan, 1e30, -1e30));
ItemSetRotationOrder(g_item, -2147483647 - 1);
ItemSetParent(g_item, g_other);
ItemSetParent(g_other, g_item);
ItemApplyForce(g_item, Vector(0, 0, 0), Vector(0, 1e30, nan));
ItemApplyLinearImpulse(g_item, Vector(nan, 0, 0));
ItemSetPhysicRotation(g_item, Vector(1e30, 0, 0));
local s = ItemAddCollisionShape(g_item);
ShapeSetBox(s, Vector(-1, nan, 1e30));
ShapeSetSphere(s, 0.0 / 0.0);
ItemUpdateInertiaTensorFromCollision(g_item);
try { ItemGetShapeFromIndex(g_item, -2147483647 - 1); } catch (e) {}
try { ItemGetScriptInstanceFromIndex(g_item, 2147483647); } catch (e) {}
ItemRegistrySetKey(g_item, "a:b:c", {});
print(ItemRegistryGetKey(g_item, "a:b"));
ItemSetScriptLogicFrequency(g_item, nan);
local c = PositionConstraintNew(g_scene, g_item, g_other, Vector(), Vector());
try { ConstraintEnable(c, true); } catch (e) {}
try { ItemGetName(ItemDerivedCastToItem(g_engine)); } catch (e) {}
print(ItemGetChildList(g_item).len());
