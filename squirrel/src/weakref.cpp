#include "object.h"
#include "state.h"

SQRefCounted::~SQRefCounted() {
    if (_wref) {
        _wref->_obj._type = OT_NULL;
        _wref->_obj._unVal.raw = 0;
        _wref = nullptr;
    }
}

SQWeakRef::~SQWeakRef() {
    if (ISREFCOUNTED(sqtype(_obj))) _refcounted(_obj)->_wref = nullptr;
}

SQObjectPtr sq_getweakref(SQSharedState* ss, const SQObject& o) {
    if (!ISREFCOUNTED(sqtype(o))) return SQObjectPtr(o);
    SQRefCounted* target = _refcounted(o);
    if (!target->_wref) {
        SQWeakRef* w = new SQWeakRef(ss);
        w->_obj._type = sqtype(o);
        w->_obj._unVal = o._unVal;
        target->_wref = w;
    }
    return SQObjectPtr(OT_WEAKREF, target->_wref);
}
