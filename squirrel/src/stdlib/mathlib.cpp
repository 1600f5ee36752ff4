// The math library: C math on the VM's single-precision floats, rand/srand, PI, RAND_MAX.
#include "squirrel/sqstdlib.h"
#include "stdlib/lib_registry.h"
#include "stdlib/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

// Arguments arrive as float (integers converted), the work is done in double as C's math
// functions do, and the result is narrowed without undefined behaviour for huge values.
SQFloat floatArg(HSQUIRRELVM v, SQInteger idx) {
    SQFloat f = 0;
    sq_getfloat(v, idx, &f);
    return f;
}

// An argument outside a function's domain gives the NaN the processor makes for an invalid
// operation, which has its sign bit set and prints as "-nan", whichever NaN the C library
// returns (some of its functions give a positive one). NaN arguments pass through as they are.
constexpr SQFloat kInvalidResult = -std::numeric_limits<SQFloat>::quiet_NaN();

// A function's result as a float; NaN from arguments none of which was NaN is the invalid
// operation's.
SQFloat mathResult(double r, bool nan_argument) {
    // In the float range (NaN is not): the common case, narrowed at once.
    if (r > -sqstd::kFloatOverflow && r < sqstd::kFloatOverflow) [[likely]]
        return static_cast<SQFloat>(r);
    return std::isnan(r) && !nan_argument ? kInvalidResult : sqstd::doubleToFloat(r);
}

template <double (*Fn)(double)> SQFloat unaryMap(SQFloat x) {
    return mathResult(Fn(x), std::isnan(x));
}

template <double (*Fn)(double)> SQInteger unary(HSQUIRRELVM v) {
    sq_pushfloat(v, unaryMap<Fn>(floatArg(v, 2)));
    return 1;
}

template <double (*Fn)(double, double)> SQInteger binary(HSQUIRRELVM v) {
    const SQFloat x = floatArg(v, 2), y = floatArg(v, 3);
    sq_pushfloat(v, mathResult(Fn(x, y), std::isnan(x) || std::isnan(y)));
    return 1;
}

// std:: math functions are overloaded; these pin the double versions for the templates.
double dSqrt(double x) { return std::sqrt(x); }
double dFabs(double x) { return std::fabs(x); }
double dSin(double x) { return std::sin(x); }
double dCos(double x) { return std::cos(x); }
double dTan(double x) { return std::tan(x); }
double dAsin(double x) { return std::asin(x); }
double dAcos(double x) { return std::acos(x); }
double dAtan(double x) { return std::atan(x); }
double dLog(double x) { return std::log(x); }
double dLog10(double x) { return std::log10(x); }
double dExp(double x) { return std::exp(x); }
double dFloor(double x) { return std::floor(x); }
double dCeil(double x) { return std::ceil(x); }
double dAtan2(double y, double x) { return std::atan2(y, x); }
double dPow(double x, double y) { return std::pow(x, y); }

// Integer result: a float argument is truncated first (abs(-2.5) is 2). The most negative
// integer wraps to itself instead of overflowing.
SQInteger mathAbs(HSQUIRRELVM v) {
    SQInteger n = 0;
    sq_getinteger(v, 2, &n);
    uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    sq_pushinteger(v, static_cast<SQInteger>(magnitude));
    return 1;
}

SQInteger mathRand(HSQUIRRELVM v) {
    sq_pushinteger(v, static_cast<SQInteger>(std::rand()));
    return 1;
}

SQInteger mathSrand(HSQUIRRELVM v) {
    SQInteger seed = 0;
    sq_getinteger(v, 2, &seed);
    std::srand(static_cast<unsigned>(seed));
    return 0;
}

// A one-number float function also names its map, which the interpreter calls directly.
template <double (*Fn)(double)> constexpr sqstd::NativeFunction floatFn(const char* name) {
    return {name, unary<Fn>, 2, ".n", unaryMap<Fn>};
}

const sqstd::NativeFunction kFunctions[] = {
    {"abs", mathAbs, 2, ".n"},
    floatFn<dFabs>("fabs"),
    floatFn<dSqrt>("sqrt"),
    floatFn<dSin>("sin"),
    floatFn<dCos>("cos"),
    floatFn<dTan>("tan"),
    floatFn<dAsin>("asin"),
    floatFn<dAcos>("acos"),
    floatFn<dAtan>("atan"),
    {"atan2", binary<dAtan2>, 3, ".nn"},
    {"pow", binary<dPow>, 3, ".nn"},
    floatFn<dExp>("exp"),
    floatFn<dLog>("log"),
    floatFn<dLog10>("log10"),
    floatFn<dFloor>("floor"),
    floatFn<dCeil>("ceil"),
    {"rand", mathRand, 1, nullptr},
    {"srand", mathSrand, 2, ".n"},
};

} // namespace

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
    if (SQ_FAILED(sqstd::registerFunctions(v, kFunctions, std::size(kFunctions)))) return SQ_ERROR;
    // RAND_MAX is 2^31-1 on common C libraries, which still fits the 32-bit integer.
    static_assert(RAND_MAX <= INT32_MAX, "rand() results must fit a script integer");
    if (SQ_FAILED(sqstd::registerFloat(v, "PI", 3.14159265358979323846f))) return SQ_ERROR;
    return sqstd::registerInteger(v, "RAND_MAX", RAND_MAX);
}
