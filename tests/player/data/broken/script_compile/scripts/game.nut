// A project script that does not compile: the class is never closed.
class Game {
    function OnSetup(project) { print("never printed")
