Vector(1, 2.5, -3, 9).Print("p")
Vector(1, 2, 3).Print()
Vector(1, 2, 3).Print(5)
