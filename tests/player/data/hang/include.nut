// Included with -I: never returns.
print("hanging in include")
while (true) {}
