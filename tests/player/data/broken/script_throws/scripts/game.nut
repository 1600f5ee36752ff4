// A project script that throws in OnSetup.
class Game {
    function OnSetup(project) { throw "The yard is closed today" }
}
