local r = Matrix3().SetRow(1000000, Vector())
