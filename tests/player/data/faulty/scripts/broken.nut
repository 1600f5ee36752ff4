// A unit whose script does not compile.
class Broken {
    function OnSetup(owner) { print("set up" }
}
