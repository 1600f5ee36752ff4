// A group of the scene in g_scene takes an item as its root; the item is
// deleted and the group is used again, then a root from the group's own
// scene is taken once more.
local doc = MetafileNew();
MetatagAddChild(MetafileAddRoot(doc, "Scene"), "Items");
MetafileSave(doc, "root_group.nms");
local group = SceneFromFileStoreGroup(g_scene, "root_group.nms", FlagLoadAll);
local mine = CameraGetItem(SceneAddCamera(g_scene, "mine"));
local doomed = CameraGetItem(SceneAddCamera(g_scene, "doomed"));
GroupSetRootItem(group, doomed);
SceneDeleteItem(g_scene, doomed);
SceneFlushDeletionQueue(g_scene);
print(ObjectIsValid(GroupGetRootItem(group)));
GroupSetRootItem(group, mine);
GroupActivate(group, false);
GroupSetRootItem(group, g_item);
SceneDeleteContent(g_scene);
GroupActivate(group, true);
