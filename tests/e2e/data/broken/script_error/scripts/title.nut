// A title menu whose set-up throws: the run stops with a script error.
class Title {
    function OnSetup(ui) { throw "The title menu is out of order" }
}
