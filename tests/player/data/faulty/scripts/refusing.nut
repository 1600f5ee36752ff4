// A unit whose constructor throws.
class Refusing { constructor() { throw "not today"; } }
