// toupper and tolower change only the letters from an optional start up to an optional end.
local s = "abcdef";
print(s.toupper(1, 3) + " " + "ABCDEF".tolower(1, 3) + "\n");
print(s.toupper(2) + " " + "ABCDEF".tolower(4) + "\n");
print(s.toupper(0, 6) + " " + s.toupper(3, 3) + " " + s.toupper() + " " + "MiXeD".tolower() + "\n");
print("player_1.name".toupper(0, 6) + " " + "HUD Layer".tolower(4, 9) + "\n");
