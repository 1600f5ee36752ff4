
function N(f) {
    local s = format("%.3f", f.tofloat());
    while (s.len() > 1 && s[s.len() - 1] == '0') s = s.slice(0, s.len() - 1);
    if (s[s.len() - 1] == '.') s = s.slice(0, s.len() - 1);
    if (s == "-0") s = "0";
    return s;
}
function V(v) { return N(v.x) + "," + N(v.y) + "," + N(v.z) + "," + N(v.w); }
function M(m, n) {
    local s = "";
    for (local a = 0; a < n; a++)
        for (local b = 0; b < n; b++)
            s += (s.len() ? " " : "") + N(m["m" + a + b]);
    return s;
}
