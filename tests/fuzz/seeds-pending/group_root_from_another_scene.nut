// A group of the scene in g_scene takes an item of a second scene (made
// through the project in g_project) as its root; the item is deleted in its
// own scene, and the group is used again. Writes root_group.nms in the
// working folder.
local doc = MetafileNew();
MetatagAddChild(MetafileAddRoot(doc, "Scene"), "Items");
MetafileSave(doc, "root_group.nms");
local group = SceneFromFileStoreGroup(g_scene, "root_group.nms", FlagLoadAll);
local mine = CameraGetItem(SceneAddCamera(g_scene, "mine"));
local other = ProjectNewScene(g_project);
local stranger = CameraGetItem(SceneAddCamera(other, "stranger"));
GroupSetRootItem(group, stranger);
SceneDeleteItem(other, stranger);
SceneFlushDeletionQueue(other);
print(ObjectIsValid(GroupGetRootItem(group)));
GroupSetRootItem(group, mine);
GroupActivate(group, false);
GroupSetRootItem(group, mine);
