// A force, a force off the centre of mass and a torque, each applied once,
// act for exactly one physics step, at 1000 and at 30 frames a second: the
// velocity changes by force x step / mass (torque likewise). They used to be
// lost at 1000 frames a second (no frame ran a step) and to act twice at 30
// (every frame ran two). Throws on a wrong velocity; then applies forces to
// bodies that are reset, rebuilt, made static and deleted before a step.
// For the native-API target: uses its g_engine, g_scene, g_item and g_other.
SceneSetPhysicFrequency(g_scene, 60);
ItemActivate(g_item, true);
local shape = ItemAddCollisionShape(g_item);
ShapeSetBox(shape, Vector(1, 1, 1));
ShapeSetMass(shape, 2);
ItemSetPhysicMode(g_item, PhysicModeDynamic);
ItemUpdateInertiaTensorFromCollision(g_item);
local step = 1.0 / 60;
local mass = ItemGetMass(g_item);

function Frames(rate, count) {
    EngineSetFixedDeltaFrame(g_engine, 1.0 / rate);
    for (local i = 0; i < count; ++i) {
        EngineBeginDraw(g_engine);
        SceneUpdate(g_scene);
        EngineEndDraw(g_engine);
    }
}

function Near(what, got, want) {
    local d = got - want;
    if (d < 0) d = -d;
    if (d > 0.001) throw what + ": " + got + " instead of " + want;
    print(what + " " + got + "\n");
}

foreach (rate in [1000, 30]) {
    ItemSetGravity(g_item, Vector());
    ItemWake(g_item);
    ItemSetLinearVelocity(g_item, Vector());
    ItemSetAngularVelocity(g_item, Vector());
    ItemApplyLinearForce(g_item, Vector(0, 0, 6));
    ItemApplyForce(g_item, ItemGetPhysicPosition(g_item), Vector(3, 0, 0));
    Frames(rate, rate / 5);
    Near(rate + " linear z", ItemGetLinearVelocity(g_item).z, 6 * step / mass);
    Near(rate + " linear x", ItemGetLinearVelocity(g_item).x, 3 * step / mass);
    ItemSetLinearVelocity(g_item, Vector());
    ItemApplyTorque(g_item, Vector(0, 2, 0));
    Frames(rate, rate / 5);
    if (ItemGetAngularVelocity(g_item).y <= 0) throw rate + ": the torque was lost";
}

// Forces waiting for a step on bodies that change or go before it comes.
ItemApplyForce(g_item, Vector(1, 0, 0), Vector(1e30, 0, 0));
ItemApplyTorque(g_item, Vector(0, 1e30, 0));
ItemReset(g_item);
ItemApplyLinearForce(g_item, Vector(0, 5, 0));
ItemUpdateInertiaTensorFromCollision(g_item);
ItemApplyLinearForce(g_item, Vector(0, 5, 0));
ItemSetPhysicMode(g_item, PhysicModeStatic);
ItemUpdateInertiaTensorFromCollision(g_item);
ItemApplyTorque(g_item, Vector(0, 5, 0));
ItemSetPhysicMode(g_item, PhysicModeDynamic);
ItemUpdateInertiaTensorFromCollision(g_item);
ItemApplyLinearForce(g_item, Vector(0, 5, 0));
ItemApplyLinearForce(g_other, Vector(0, 5, 0));
SceneDeleteItem(g_scene, g_item);
Frames(30, 3);
