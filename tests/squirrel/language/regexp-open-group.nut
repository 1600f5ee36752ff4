// A group the pattern ends in right after its '(' misses its first letter; one with letters
// but no ')' misses its paren.
foreach (p in ["(", "a(", "(a", "(a|b"]) {
    try {
        local r = regexp(p);
        print(p + ": ok, subexpressions " + r.subexpcount() + "\n");
    } catch (e) {
        print(p + ": " + e + "\n");
    }
}
