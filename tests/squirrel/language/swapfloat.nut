// swapfloat reverses the bytes of a number's single-precision representation, as swap4 does
// for an integer's.
print(swapfloat(swapfloat(2.5)) + "\n");
print(format("%08x", castf2i(swapfloat(1.0))) + "\n");
foreach (f in [0.0, -2.0, 0.1, 3, 1.0e10]) {
    local s = swapfloat(f);
    print(format("%08x %08x ", castf2i(f), castf2i(s)) + typeof s + " " +
          (castf2i(s) == swap4(castf2i(f))) + " " + swapfloat(s) + "\n");
}
try { swapfloat("1.0"); } catch (e) print(e + "\n");
