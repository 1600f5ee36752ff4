// Opens the document the definition doc names; a scene that does not load
// gives no instance, and the project goes on without it.
class Open {
    function OnSetup(project) { ProjectInstantiateScene(project, doc) }
}
