// A class whose last member is a '-' with nothing after it is a range without its end.
foreach (p in ["[a-", "[0-9a-", "[^x-", "[-a]", "[a-c]"]) {
    try {
        local r = regexp(p);
        print(p + ": ok, matches \"-\": " + r.match("-") + "\n");
    } catch (e) {
        print(p + ": " + e + "\n");
    }
}
