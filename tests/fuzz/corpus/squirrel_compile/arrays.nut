local a = [1, 2.5, "s", null, true];
foreach (i, v in a) print(i + ":" + v + "\n");
