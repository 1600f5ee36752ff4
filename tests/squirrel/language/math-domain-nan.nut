// A math function given an argument outside its domain returns NaN with the sign bit set,
// as the processor makes it for an invalid operation: it prints as "-nan".
print("log10(-1) " + log10(-1) + ", asin(2) " + asin(2) + ", asin(-1.5) " + asin(-1.5) + "\n");
print("sqrt(-1) " + sqrt(-1) + ", log(-1) " + log(-1) + ", log10(-0.5) " + log10(-0.5) + "\n");
// In range they still give numbers.
print("log10(1000) " + log10(1000) + ", asin(1) " + asin(1) + ", log10(0) " + log10(0) + "\n");
local r = log10(-1);
print("typeof " + typeof r + ", equal to itself " + (r == r) + "\n");
