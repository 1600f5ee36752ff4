// The project script: one layer with the yard, and the end of the run.
class Game {
    seconds = 6.0;   // set by the project document

    function OnSetup(project) {
        local yard = ProjectInstantiateScene(project, "yard.nms")
        ProjectAddLayer(project, yard, 1.0)
        print("The yard is up")
    }

    function OnUpdate(project) {
        if (g_clock >= seconds * SystemClockFrequency) {
            print("Ending the run")
            ProjectEnd(project)
        }
    }
}
