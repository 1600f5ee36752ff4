// A unit that starts.
class Fine { speed = 0; function OnSetup(owner) {} }
