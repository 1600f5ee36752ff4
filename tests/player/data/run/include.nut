// Included with -I: runs after the boot script, before the definitions.
print("include sees level " + ("level" in getroottable()))
