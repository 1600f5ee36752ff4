// The boot script of the player tests: says what it sees when it runs.
print("boot sees g_project " + ("g_project" in getroottable()) + ", g_scene " +
      ("g_scene" in getroottable()) + ", level " + ("level" in getroottable()))
