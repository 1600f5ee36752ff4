local r = TestMod(7, "3")
