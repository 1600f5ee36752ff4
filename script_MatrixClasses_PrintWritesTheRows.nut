local m = Matrix4(); m.m03 = 5; m.m30 = 9; m.Print("pose"); Matrix4().Print()
