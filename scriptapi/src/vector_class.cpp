// The script class Vector.
#include "scriptapi/mathclasses.h"

#include "families.h"
#include "instance_data.h"

#include "foundation/log.h"
#include "foundation/mathutil.h"
#include "scriptapi/arguments.h"

#include <cmath>

namespace {

// The functions below name this object, and its member table names them, so it is declared here
// and defined after the table. Its address is what the instance helpers take as the class to
// match, both for "this" and for Vector arguments.
extern const nScriptClassDecl kVectorClass;

// "this", or the raised error.
SQInteger ReadThis(HSQUIRRELVM vm, nVector** out) {
    // Stack index 1 holds "this" in a native Squirrel function, so script arguments start at 2.
    // Success is 0 and a raised error is nonzero, which is why callers can write "if (error =
    // ReadThis(...)) return error" and use the pointer afterwards.
    return ReadInstanceData(vm, 1, &kVectorClass, out);
}

SQInteger ReturnVector(HSQUIRRELVM vm, const nVector& value) {
    // When the instance cannot be pushed, null takes its place, so the count of one result
    // returned below still matches the stack.
    if (!PushResultInstanceData(vm, &kVectorClass, value)) sq_pushnull(vm);
    return 1;
}

// The component a key selects, or null: a string by its first character
// (reading takes one-character keys only), an integer 0 to 3.
float* Component(HSQUIRRELVM vm, nVector* v, SQInteger key, bool reading) {
    // The pointer returned here leads into the vector itself, so VectorSet writes through it. A
    // float key such as 1.0 is neither an integer nor a string and ends up as null, although the
    // "n" in the registered masks lets it in.
    if (sq_gettype(vm, key) == OT_INTEGER) {
        // The starting value -1 matches no case, so an index that could not be read selects
        // nothing.
        SQInteger index = -1;
        sq_getinteger(vm, key, &index);
        switch (index) {
        case 0: return &v->x;
        case 1: return &v->y;
        case 2: return &v->z;
        case 3: return &v->w;
        default: return nullptr;
        }
    }
    const SQChar* text = nullptr;
    // The type is tested before the string is fetched, and an empty string is turned away because
    // it has no first character to choose by.
    if (sq_gettype(vm, key) != OT_STRING || SQ_FAILED(sq_getstring(vm, key, &text)) || !text ||
        !text[0])
        return nullptr;
    // With the key "xy", reading finds nothing, while writing goes on to the switch and selects x.
    if (reading && text[1]) return nullptr;
    switch (text[0]) {
    case 'x':
    case 'r': return &v->x;
    case 'y':
    case 'g': return &v->y;
    case 'z':
    case 'b': return &v->z;
    case 'w':
    case 'a': return &v->w;
    default: return nullptr;
    }
}

// Up to four numbers from index first on into x, y, z, w of a vector that
// starts as (0, 0, 0, 1); false when there are more than four.
bool ReadNumbers(HSQUIRRELVM vm, SQInteger first, nVector* out) {
    // The top index is also the argument count including "this". With first = 2, a top of 3 means
    // two numbers a and b, giving (a, b, 0, 1), and a top of 6 means five, which is refused before
    // *out is touched. With no numbers the loop does not run and (0, 0, 0, 1) stays.
    const SQInteger top = sq_gettop(vm);
    if (top - first + 1 > 4) return false;
    *out = nVector(0.0f, 0.0f, 0.0f, 1.0f);
    // The table of addresses lets the loop fill the components by position without relying on how
    // they are laid out in nVector.
    float* slots[4] = {&out->x, &out->y, &out->z, &out->w};
    for (SQInteger i = first; i <= top; ++i) *slots[i - first] = GetFloatArgument(vm, i);
    return true;
}

SQInteger VectorTypeOf(HSQUIRRELVM vm) {
    sq_pushstring(vm, "Vector", -1);
    return 1;
}

// Accepts either a single Vector to copy, w included, or up to four numbers. The first argument
// decides: an instance takes the copying path, anything else goes to ReadNumbers, so Vector()
// gives (0, 0, 0, 1).
SQInteger VectorConstructor(HSQUIRRELVM vm) {
    const SQInteger top = sq_gettop(vm);
    nVector value;
    if (top >= 2 && sq_gettype(vm, 2) == OT_INSTANCE) {
        // A copy takes exactly one argument; Vector(v, 1) is refused and the extra value is not
        // ignored.
        if (top > 2) return sq_throwerror(vm, "Vector wrong parameters");
        SQUserPointer data = nullptr;
        // Two separate failures: the instance is not of this class, or it matches but carries no
        // native data. The cast below depends on both tests having passed.
        if (!GetNativeInstance(vm, 2, &kVectorClass, &data))
            return sq_throwerror(vm, "Invalid instance type");
        if (!data) return sq_throwerror(vm, "Vector() invalid instance type");
        value = *static_cast<nVector*>(data);
    } else if (!ReadNumbers(vm, 2, &value)) {
        return sq_throwerror(vm, "Vector wrong parameters");
    }
    // Data is attached to "this" only once the value is complete, so a refused call attaches
    // nothing.
    return SetThisInstanceData(vm, &kVectorClass, value);
}

// Squirrel calls _cloned on the new instance with the original as its argument, hence the count of
// 2 in the member table.
SQInteger VectorCloned(HSQUIRRELVM vm) { return CloneInstanceData<nVector>(vm, &kVectorClass); }

// Squirrel turns to _get for keys it does not find among the members, so method names such as
// "Len" do not pass through here.
SQInteger VectorGet(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    const float* component = Component(vm, v, 2, true);
    if (!component) return NoSuchMember(vm);
    return scriptresult::Float(vm, *component);
}

SQInteger VectorSet(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    float* component = Component(vm, v, 2, false);
    if (!component) return NoSuchMember(vm);
    *component = GetFloatArgument(vm, 3);
    // Gives back the component as stored, after conversion to float, which may differ in precision
    // from the number the script assigned.
    return scriptresult::Float(vm, *component);
}

// The right-hand side of an arithmetic operator: a number or a Vector.
enum class Operand { kNumber, kVector, kOther };

// kOther has two meanings, told apart by *error: zero means the argument is neither a number nor a
// Vector and nothing has been raised, so the caller may try another type; nonzero means an error
// is already raised and must be returned. A Vector is copied out, so v + v works on separate
// objects.
Operand ReadOperand(HSQUIRRELVM vm, SQInteger index, float* number, nVector* vector,
                    SQInteger* error) {
    *error = 0;
    if (IsNumber(vm, index)) {
        *number = GetFloatArgument(vm, index);
        return Operand::kNumber;
    }
    SQUserPointer data = nullptr;
    if (GetNativeInstance(vm, index, &kVectorClass, &data)) {
        if (!data) {
            *error = sq_throwerror(vm, "Internal failure");
            return Operand::kOther;
        }
        *vector = *static_cast<nVector*>(data);
        return Operand::kVector;
    }
    return Operand::kOther;
}

// Shared body of +, - and /: reads "this", classifies the right-hand side and calls the matching
// functor. The refusal text is used only when ReadOperand has raised nothing itself.
template <class ByNumber, class ByVector>
SQInteger Arithmetic(HSQUIRRELVM vm, const char* refusal, ByNumber by_number, ByVector by_vector) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    float number = 0.0f;
    nVector other;
    SQInteger error = 0;
    switch (ReadOperand(vm, 2, &number, &other, &error)) {
    case Operand::kNumber: return ReturnVector(vm, by_number(*v, number));
    case Operand::kVector: return ReturnVector(vm, by_vector(*v, other));
    case Operand::kOther: break;
    }
    // An error raised by ReadOperand goes first, so that the refusal does not replace it.
    return error ? error : sq_throwerror(vm, refusal);
}

// A number is added to x, y and z alike: (1, 2, 3) + 2 gives (3, 4, 5). The w of the left side is
// not carried over; the result has whatever the three-argument constructor sets.
SQInteger VectorAdd(HSQUIRRELVM vm) {
    return Arithmetic(
        vm, "Vector + operator: Invalid argument type.\n",
        [](const nVector& v, float s) { return nVector(v.x + s, v.y + s, v.z + s); },
        [](const nVector& v, const nVector& u) { return v.Add(u); });
}

SQInteger VectorSub(HSQUIRRELVM vm) {
    return Arithmetic(
        vm, "Vector - operator: Invalid argument type.\n",
        [](const nVector& v, float s) { return nVector(v.x - s, v.y - s, v.z - s); },
        [](const nVector& v, const nVector& u) { return v.Sub(u); });
}

SQInteger VectorDiv(HSQUIRRELVM vm) {
    return Arithmetic(
        vm, "Vector / operator: Invalid argument type.\n",
        [](const nVector& v, float s) { return v.Div(s); },
        [](const nVector& v, const nVector& u) { return v.DivideByVector(u); });
}

// A matrix at index, by class; 0 when it is neither matrix class.
int ReadMatrix(HSQUIRRELVM vm, SQInteger index, nMatrix3** m3, nMatrix4** m4) {
    // The return value tells which class matched, not that there is data: 3 or 4 can come with a
    // null pointer, which ApplyMatrixTo checks before use. Only the out pointer of the matching
    // class is written, so callers start both at null.
    SQUserPointer data = nullptr;
    if (GetNativeInstance(vm, index, GetMatrix3ClassDecl(), &data)) {
        *m3 = static_cast<nMatrix3*>(data);
        return 3;
    }
    if (GetNativeInstance(vm, index, GetMatrix4ClassDecl(), &data)) {
        *m4 = static_cast<nMatrix4*>(data);
        return 4;
    }
    return 0;
}

// Matrix3 rotates; Matrix4 transforms the point, or with rotate_only turns
// it by its upper-left 3x3 part. Anything else is refused.
SQInteger ApplyMatrixTo(HSQUIRRELVM vm, const nVector& v, bool rotate_only, const char* refusal) {
    nMatrix3* m3 = nullptr;
    nMatrix4* m4 = nullptr;
    // Argument 2 is taken as the matrix, but the vector comes from the caller, so VectorMul can
    // pass on the one it has already read.
    switch (ReadMatrix(vm, 2, &m3, &m4)) {
    case 3:
        if (!m3) return sq_throwerror(vm, "Internal failure");
        // A Matrix3 takes this path whatever rotate_only says; the flag matters for Matrix4 alone.
        return ReturnVector(vm, v.ApplyRotationMatrix(*m3));
    case 4:
        if (!m4) return sq_throwerror(vm, "Internal failure");
        return ReturnVector(vm, rotate_only ? v.ApplyRotationMatrix(m4->AsMatrix3())
                                            : v.ApplyMatrix(*m4));
    default: return sq_throwerror(vm, refusal);
    }
}

SQInteger ApplyMatrixMember(HSQUIRRELVM vm, bool rotate_only, const char* refusal) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    return ApplyMatrixTo(vm, *v, rotate_only, refusal);
}

// Does not go through Arithmetic because * has a third kind of operand. Numbers and Vectors are
// tried first, and what is neither goes on to the matrix test.
SQInteger VectorMul(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    float number = 0.0f;
    nVector other;
    SQInteger error = 0;
    switch (ReadOperand(vm, 2, &number, &other, &error)) {
    case Operand::kNumber: return ReturnVector(vm, v->Scale(number));
    case Operand::kVector: return ReturnVector(vm, v->MultiplyByVector(other));
    case Operand::kOther: break;
    }
    // Must come before the matrix test, which would otherwise raise a second error over the first.
    if (error) return error;
    // With rotate_only false, v * m for a Matrix4 gives the same result as v.ApplyMatrix(m).
    return ApplyMatrixTo(vm, *v, false, "Vector * operator: Invalid argument type.\n");
}

SQInteger VectorCompare(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    nVector* u = nullptr;
    if (SQInteger error = ReadInstanceData(vm, 2, &kVectorClass, &u)) return error;
    // A bool, not the integer ordering comparisons need: "<" between two
    // vectors is refused by the machine.
    sq_pushbool(vm, v->IsEqual(*u) ? SQTrue : SQFalse);
    return 1;
}

// Replaces the whole vector. Components left out fall back to the defaults and do not keep their
// old values: Set(5) gives (5, 0, 0, 1). Too many numbers raise an error before "this" is changed.
SQInteger VectorSetMember(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    nVector value;
    if (!ReadNumbers(vm, 2, &value)) return sq_throwerror(vm, "Vector Set() wrong parameters");
    *v = value;
    return 0;
}

SQInteger VectorApplyMatrix(HSQUIRRELVM vm) {
    return ApplyMatrixMember(vm, false, "Vector::ApplyMatrix(): Invalid parameter");
}

SQInteger VectorApplyRotationMatrix(HSQUIRRELVM vm) {
    return ApplyMatrixMember(vm, true, "Vector::ApplyRotationMatrix(): Invalid parameter");
}

// Members of one number: the result of op(v, s).
template <class Op> SQInteger ByNumber(HSQUIRRELVM vm, Op op) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    // The functor returns a vector and the push happens here, so the members built on this
    // template hold only their arithmetic.
    return ReturnVector(vm, op(*v, GetFloatArgument(vm, 2)));
}

SQInteger VectorAddReal(HSQUIRRELVM vm) {
    return ByNumber(vm, [](const nVector& v, float s) { return nVector(v.x + s, v.y + s, v.z + s); });
}

SQInteger VectorSubReal(HSQUIRRELVM vm) {
    return ByNumber(vm, [](const nVector& v, float s) { return nVector(v.x - s, v.y - s, v.z - s); });
}

SQInteger VectorMulReal(HSQUIRRELVM vm) {
    return ByNumber(vm, [](const nVector& v, float s) { return v.Scale(s); });
}

SQInteger VectorDivReal(HSQUIRRELVM vm) {
    // Multiplies by the reciprocal, so s = 4 scales by 0.25, whereas the / operator calls Div.
    return ByNumber(vm, [](const nVector& v, float s) { return v.Scale(1.0f / s); });
}

SQInteger VectorScale(HSQUIRRELVM vm) { return VectorMulReal(vm); }

SQInteger VectorClampMagnitude(HSQUIRRELVM vm) {
    // The script supplies only the second limit; the first is fixed at 0.
    return ByNumber(vm, [](const nVector& v, float s) { return v.ClampMagnitude(0.0f, s); });
}

// A bound of Clamp: a number n stands for (n, n, n).
SQInteger ReadBound(HSQUIRRELVM vm, SQInteger index, nVector* out) {
    // Each bound is read on its own, so a call may mix kinds, as in Clamp(0, v). Returns 0 on
    // success or the raised error, in the same way as ReadThis.
    if (IsNumber(vm, index)) {
        const float n = GetFloatArgument(vm, index);
        *out = nVector(n, n, n);
        return 0;
    }
    nVector* v = nullptr;
    if (SQInteger error = ReadInstanceData(vm, index, &kVectorClass, &v)) return error;
    *out = *v;
    return 0;
}

SQInteger VectorClamp(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    nVector low, high;
    if (SQInteger error = ReadBound(vm, 2, &low)) return error;
    if (SQInteger error = ReadBound(vm, 3, &high)) return error;
    // Low wins where the bounds cross.
    return ReturnVector(vm, v->Clamp(low, high));
}

SQInteger VectorReverse(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    return ReturnVector(vm, v->Negate());
}

// Min and Max: one Vector, one number a standing for (a, 0, 0), or three
// numbers.
template <class Op> SQInteger MinMaxMember(HSQUIRRELVM vm, const char* refusal, Op op) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    // "this" is left out of the count, so it is the number of arguments the script wrote.
    const SQInteger count = sq_gettop(vm) - 1;
    nVector other;
    if (count == 1 && IsNumber(vm, 2)) {
        other = nVector(GetFloatArgument(vm, 2), 0.0f, 0.0f);
    } else if (count == 1 && sq_gettype(vm, 2) == OT_INSTANCE) {
        nVector* u = nullptr;
        if (SQInteger error = ReadInstanceData(vm, 2, &kVectorClass, &u)) return error;
        other = *u;
    } else if (count == 3 && IsNumber(vm, 2) && IsNumber(vm, 3) && IsNumber(vm, 4)) {
        other = nVector(GetFloatArgument(vm, 2), GetFloatArgument(vm, 3), GetFloatArgument(vm, 4));
    } else {
        // Two numbers end here: the registered minimum count and mask let them through, so this is
        // the check that refuses them.
        return sq_throwerror(vm, refusal);
    }
    return ReturnVector(vm, op(*v, other));
}

SQInteger VectorMin(HSQUIRRELVM vm) {
    return MinMaxMember(vm, "Vector Min(): Invalid parameter list.\n",
                        [](const nVector& v, const nVector& u) { return v.Min(u); });
}

SQInteger VectorMax(HSQUIRRELVM vm) {
    return MinMaxMember(vm, "Vector Max(): Invalid parameter list.\n",
                        [](const nVector& v, const nVector& u) { return v.Max(u); });
}

// Members of another Vector.
template <class Op> SQInteger WithVector(HSQUIRRELVM vm, Op op) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    nVector* u = nullptr;
    if (SQInteger error = ReadInstanceData(vm, 2, &kVectorClass, &u)) return error;
    return op(*v, *u);
}

SQInteger VectorDot(HSQUIRRELVM vm) {
    return WithVector(
        vm, [vm](const nVector& v, const nVector& u) { return scriptresult::Float(vm, v.Dot(u)); });
}

SQInteger VectorCross(HSQUIRRELVM vm) {
    return WithVector(vm, [vm](const nVector& v, const nVector& u) { return ReturnVector(vm, v.Cross(u)); });
}

// The angle between the two directions. The dot product of the vectors as
// they stand is a cosine only for unit vectors, so both are made unit first
// (the result for unit vectors is the same).
SQInteger VectorAngleWithVector(HSQUIRRELVM vm) {
    return WithVector(vm, [vm](const nVector& v, const nVector& u) {
        // Rounding can take the dot product of two unit vectors slightly past 1, where a plain
        // acos gives NaN, so SafeAcos is used.
        return scriptresult::Float(vm, SafeAcos(v.Normalize().Dot(u.Normalize())));
    });
}

SQInteger VectorDistance(HSQUIRRELVM vm) {
    return WithVector(vm, [vm](const nVector& v, const nVector& u) {
        return scriptresult::Float(vm, VectorDist(v, u));
    });
}

// The squared distance: for points 3 apart it is 9. It suits comparisons, provided the limit is
// squared too, as VectorIsEqual does.
SQInteger VectorDistance2(HSQUIRRELVM vm) {
    return WithVector(vm, [vm](const nVector& v, const nVector& u) {
        return scriptresult::Float(vm, VectorDist2(v, u));
    });
}

SQInteger VectorLen(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    return scriptresult::Float(vm, v->Len());
}

SQInteger VectorLen2(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    return scriptresult::Float(vm, v->LenSq());
}

SQInteger VectorNormalize(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    nVector unit = v->Normalize();
    // The optional argument is the wanted length: Normalize(5) scales the unit vector by 5.
    if (sq_gettop(vm) >= 2) unit = unit.Scale(GetFloatArgument(vm, 2));
    return ReturnVector(vm, unit);
}

SQInteger VectorLerp(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    const float t = GetFloatArgument(vm, 2);
    nVector* u = nullptr;
    if (SQInteger error = ReadInstanceData(vm, 3, &kVectorClass, &u)) return error;
    // t is the weight of "this" and 1 - t that of the argument, so t = 1 gives "this" and t = 0
    // the other vector. With x of 8 here and 0 there, t = 0.25 gives 2.
    return ReturnVector(vm, v->Scale(t).Add(u->Scale(1.0f - t)));
}

// Does not read "this": it may be called on the class.
SQInteger VectorRandomize(HSQUIRRELVM vm) {
    const SQInteger count = sq_gettop(vm) - 1;
    // One number is the upper bound with 0 below it, two are low and high: Randomize(5) passes (0,
    // 5) and Randomize(-1, 1) passes (-1, 1). The registered minimum count ensures that index 2 is
    // present.
    const float low = count >= 2 ? GetFloatArgument(vm, 2) : 0.0f;
    const float high = count >= 2 ? GetFloatArgument(vm, 3) : GetFloatArgument(vm, 2);
    return ReturnVector(vm, nVector::Randomize(low, high));
}

SQInteger VectorIsEqual(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    const SQInteger count = sq_gettop(vm) - 1;
    if (count > 2) return sq_throwerror(vm, "Vector::IsEqual() wrong parameter count");
    nVector* u = nullptr;
    if (SQInteger error = ReadInstanceData(vm, 2, &kVectorClass, &u)) return error;
    // The tolerance is a distance, 0.0001 unless the script gives one.
    const float epsilon = count == 2 ? GetFloatArgument(vm, 3) : 0.0001f;
    // Both sides are squared, which avoids a square root; the default compares against about 1e-8.
    // The test is strict, so with an epsilon of 0 a vector does not equal even itself.
    sq_pushbool(vm, VectorDist2(*v, *u) < epsilon * epsilon ? SQTrue : SQFalse);
    return 1;
}

SQInteger VectorPrint(HSQUIRRELVM vm) {
    nVector* v = nullptr;
    if (SQInteger error = ReadThis(vm, &v)) return error;
    const SQChar* name = "Vector";
    // Without an argument the name stays "Vector", and a string replaces it. Any other type passes
    // null to Print.
    if (sq_gettop(vm) >= 2 && (sq_gettype(vm, 2) != OT_STRING || SQ_FAILED(sq_getstring(vm, 2, &name))))
        name = nullptr;
    v->Print(name);
    return 0;
}

// The last two columns follow Squirrel's parameter check. A positive count is exact, a negative
// one is a minimum, and both include "this". In the mask, x is an instance, n a number, s a string
// and . anything, with | joining the choices for one argument. Since x accepts an instance of any
// class, the functions must still check the class themselves. The null row ends the table, so new
// members go above it.
const nScriptMemberDecl kVectorMembers[] = {
    {"_SCypeof", VectorTypeOf, 1, nullptr},
    {"constructor", VectorConstructor, -1, ".n|xnnn"},
    {"_cloned", VectorCloned, 2, ".x"},
    {"_set", VectorSet, 3, "xs|n"},
    {"_get", VectorGet, 2, "xs|n"},
    {"_add", VectorAdd, 2, "xx|n"},
    {"_sub", VectorSub, 2, "xx|n"},
    {"_mul", VectorMul, 2, "xx|n"},
    {"_div", VectorDiv, 2, "xx|n"},
    {"_cmp", VectorCompare, 2, "xx"},
    {"Set", VectorSetMember, -1, "xnnnn"},
    {"ApplyMatrix", VectorApplyMatrix, 2, "xx"},
    {"ApplyRotationMatrix", VectorApplyRotationMatrix, 2, "xx"},
    {"AddReal", VectorAddReal, 2, "xn"},
    {"MulReal", VectorMulReal, 2, "xn"},
    {"SubReal", VectorSubReal, 2, "xn"},
    {"DivReal", VectorDivReal, 2, "xn"},
    {"Scale", VectorScale, 2, "xn"},
    {"Clamp", VectorClamp, 3, "x x|n x|n"},
    {"ClampMagnitude", VectorClampMagnitude, 2, "xn"},
    {"Reverse", VectorReverse, 1, "x"},
    {"Min", VectorMin, -2, "xn|xnn"},
    {"Max", VectorMax, -2, "xn|xnn"},
    {"Dot", VectorDot, 2, "xx"},
    {"Cross", VectorCross, 2, "xx"},
    {"Len", VectorLen, 1, "x"},
    {"Len2", VectorLen2, 1, "x"},
    {"AngleWithVector", VectorAngleWithVector, 2, "xx"},
    {"Normalize", VectorNormalize, -1, "xn"},
    {"Dist", VectorDistance, 2, "xx"},
    {"Dist2", VectorDistance2, 2, "xx"},
    {"Lerp", VectorLerp, 3, "xnx"},
    {"Randomize", VectorRandomize, -2, ".nn"},
    {"IsEqual", VectorIsEqual, -2, "xxn"},
    {"Print", VectorPrint, -1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

const nScriptClassDecl kVectorClass = {"Vector", nullptr, kVectorMembers};

} // namespace

// The declaration sits in the unnamed namespace, so other sources get at its address through this
// function.
const nScriptClassDecl* GetVectorClassDecl() { return &kVectorClass; }

bool RegisterVectorClass(HSQUIRRELVM vm) { return RegisterNativeClass(vm, &kVectorClass); }

// Unlike ReturnVector, a failure is reported to the caller and no null is pushed here in place of
// the instance.
bool PushVectorInstance(HSQUIRRELVM vm, const nVector& value) {
    return PushInstanceData(vm, &kVectorClass, value);
}

nVector* GetVectorInstance(HSQUIRRELVM vm, SQInteger index) {
    return PeekInstanceData<nVector>(vm, index, &kVectorClass);
}
