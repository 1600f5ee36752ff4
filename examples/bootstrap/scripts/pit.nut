// The pit's trigger tells when a crate comes in and goes.
class Pit {
  function OnItemEnter(self, item) { print("A crate fell into the pit") }
  function OnItemExit(self, item) { print("A crate left the pit") }
}
