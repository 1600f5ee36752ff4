// Default delegates of classes and instances.
#include "class.h"
#include "native_lib.h"
#include "vm.h"

namespace {

using sqlib::Arg;
using sqlib::Reg;
using sqlib::Ret;

SQInteger obj_rawget(HSQUIRRELVM v) {
    SQObjectPtr res;
    if (!v->Get(Arg(v, 1), Arg(v, 2), res, true)) return SQ_ERROR;
    return Ret(v, res);
}

SQInteger obj_rawset(HSQUIRRELVM v) {
    if (!v->Set(Arg(v, 1), Arg(v, 2), Arg(v, 3), true)) return SQ_ERROR;
    return 0;
}

SQInteger obj_rawin(HSQUIRRELVM v) {
    SQObjectPtr res;
    SQObjectPtr saved = v->_lasterror;
    bool found = v->Get(Arg(v, 1), Arg(v, 2), res, true);
    v->_lasterror = saved;
    return Ret(v, SQObjectPtr(found));
}

SQInteger class_getattributes(HSQUIRRELVM v) {
    SQObjectPtr res;
    if (!_class(Arg(v, 1))->GetAttributes(Arg(v, 2), res))
        return sq_throwerror(v, "wrong index");
    return Ret(v, res);
}

SQInteger class_setattributes(HSQUIRRELVM v) {
    SQObjectPtr old;
    if (!_class(Arg(v, 1))->SetAttributes(Arg(v, 2), Arg(v, 3), old))
        return sq_throwerror(v, "wrong index");
    return Ret(v, old);
}

SQInteger class_instance(HSQUIRRELVM v) {
    SQObjectPtr inst(OT_INSTANCE, new SQInstance(_class(Arg(v, 1))));
    return Ret(v, inst);
}

SQInteger class_getbase(HSQUIRRELVM v) { return Ret(v, _class(Arg(v, 1))->_base); }

SQInteger class_newmember(HSQUIRRELVM v) {
    SQInteger top = sq_gettop(v);
    SQObjectPtr val = top >= 3 ? Arg(v, 3) : SQObjectPtr();
    SQObjectPtr attrs = top >= 4 ? Arg(v, 4) : SQObjectPtr();
    bool bstatic = top >= 5 && !sq_isfalse(Arg(v, 5));
    if (!v->NewMember(Arg(v, 1), Arg(v, 2), val, &attrs, bstatic)) return SQ_ERROR;
    return 0;
}

SQInteger class_rawnewmember(HSQUIRRELVM v) {
    SQInteger top = sq_gettop(v);
    SQClass* c = _class(Arg(v, 1));
    SQObjectPtr val = top >= 3 ? Arg(v, 3) : SQObjectPtr();
    SQObjectPtr attrs = top >= 4 ? Arg(v, 4) : SQObjectPtr();
    bool bstatic = top >= 5 && !sq_isfalse(Arg(v, 5));
    if (sqtype(Arg(v, 2)) == OT_NULL) return sq_throwerror(v, "null cannot be used as index");
    if (!c->NewSlot(Arg(v, 2), val, bstatic))
        return sq_throwerror(v, "trying to modify a class that has already been instantiated");
    if (sqtype(attrs) != OT_NULL) {
        SQObjectPtr old;
        c->SetAttributes(Arg(v, 2), attrs, old);
    }
    return 0;
}

SQInteger instance_getclass(HSQUIRRELVM v) {
    SQInstance* in = _instance(Arg(v, 1));
    return Ret(v, in->_class);
}

const Reg kClassDelegate[] = {
    {"getattributes", class_getattributes, 2, "y."},
    {"setattributes", class_setattributes, 3, "y.."},
    {"rawget", obj_rawget, 2, "y"},
    {"rawset", obj_rawset, 3, "y"},
    {"rawin", obj_rawin, 2, "y"},
    {"instance", class_instance, 1, "y"},
    {"getbase", class_getbase, 1, "y"},
    {"newmember", class_newmember, -3, "y"},
    {"rawnewmember", class_rawnewmember, -3, "y"},
    {"tostring", sqlib::ObjToString, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const Reg kInstanceDelegate[] = {
    {"getclass", instance_getclass, 1, "x"},
    {"rawget", obj_rawget, 2, "x"},
    {"rawset", obj_rawset, 3, "x"},
    {"rawin", obj_rawin, 2, "x"},
    {"tostring", sqlib::ObjToString, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void Fill(HSQUIRRELVM v, SQObjectPtr& slot, const Reg* regs) {
    if (sqtype(slot) != OT_TABLE) slot = SQObjectPtr(OT_TABLE, new SQTable(v->_ss));
    sqlib::RegisterInto(v, _table(slot), regs);
}

} // namespace

// Adds to the delegates (others may already have put entries such as weakref there).
void sq_init_class_delegates(SQVM* v) {
    Fill(v, v->_ss->_class_default_delegate, kClassDelegate);
    Fill(v, v->_ss->_instance_default_delegate, kInstanceDelegate);
}
