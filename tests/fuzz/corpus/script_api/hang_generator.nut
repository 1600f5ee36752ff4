function g() { while (true) yield 1 }
foreach (x in g()) {}
