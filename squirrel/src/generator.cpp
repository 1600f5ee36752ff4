#include "generator.h"

#include "vm.h"

void SQGenerator::Traverse(SQGCVisitor& v) {
    v.Visit(_func);
    for (auto& o : _stack) v.Visit(o);
    for (auto& so : _outers) {
        SQObject o;
        o._type = OT_OUTER;
        o._unVal.raw = 0;
        o._unVal.pOuter = so.outer;
        v.Visit(o);
    }
}

void SQGenerator::Clear() {
    // Moved out first: releasing a value may free objects that reach back into this one.
    SQObjectPtr func = std::move(_func);
    SQChargedVector<SQObjectPtr> stack = std::move(_stack);
    std::vector<SavedOuter> outers = std::move(_outers);
    _stack.clear();
    _outers.clear();
    _traps.clear();
    _state = eDead;
    for (auto& so : outers) {
        if (--so.outer->_uiRef == 0) sq_release_object(OT_OUTER, so.outer);
    }
}

void SQGenerator::Kill() { Clear(); }

void SQGenerator::Capture(SQVM* v, SQInteger base, SQInteger size) {
    _stack.resize((size_t)size);
    for (SQInteger k = 0; k < size; k++)
        _stack[(size_t)k] = std::move(v->_stack[(size_t)(base + k)]);
    _ip = _closure(_func)->proto()->_instructions.data();
    _state = eSuspended;
    v->_callsstack.pop_back();
}

void SQGenerator::Restore(SQVM* v, SQInteger base) {
    SQInteger size = (SQInteger)_stack.size();
    for (SQInteger k = 0; k < size; k++)
        v->_stack[(size_t)(base + k)] = std::move(_stack[(size_t)k]);
    SQCallInfo& ci = v->_callsstack.emplace_back();
    ci._closure = _func;
    ci._ip = _ip;
    ci._literals = _closure(_func)->proto()->_literals.data();
    ci._base = base;
    ci._top = base + size;
    ci._generator = this;
    SQInteger ciidx = (SQInteger)v->_callsstack.size() - 1;
    for (auto& t : _traps) v->_etraps.push_back({t.ip, ciidx, t.errreg});
    _traps.clear();
    // The frame is the topmost, so its captured locals go to the head of the open list, which
    // is sorted by stack index, highest first.
    for (size_t k = _outers.size(); k-- > 0;) {
        SQOuter* o = _outers[k].outer;
        o->_owner = v;
        o->_idx = base + _outers[k].reg;
        v->_stack[(size_t)o->_idx] = std::move(o->_value);
        o->_nextopen = v->_openouters;
        v->_openouters = o;
    }
    _outers.clear();
    v->_top = base + size;
    if (v->_top > v->_stackhwm) v->_stackhwm = v->_top;
    _state = eRunning;
}

void SQGenerator::Suspend(SQVM* v, const SQInstruction* ip) {
    SQCallInfo& ci = v->_callsstack.back();
    SQInteger base = ci._base;
    SQInteger size = _closure(_func)->proto()->_stacksize;
    // Captured locals of the frame stay shared with the closures holding them: their cells
    // keep the value while the frame is off the stack.
    while (v->_openouters && v->_openouters->_idx >= base) {
        SQOuter* o = v->_openouters;
        v->_openouters = o->_nextopen;
        o->_nextopen = nullptr;
        o->_value = v->_stack[(size_t)o->_idx];
        o->_owner = nullptr;
        _outers.push_back({o, o->_idx - base});
        o->_idx = -1;
    }
    // The frame's traps are the top ones, kept in their order.
    SQInteger ciidx = (SQInteger)v->_callsstack.size() - 1;
    size_t first = v->_etraps.size();
    while (first > 0 && v->_etraps[first - 1]._ci >= ciidx) first--;
    for (size_t k = first; k < v->_etraps.size(); k++)
        _traps.push_back({v->_etraps[k]._ip, v->_etraps[k]._errreg});
    v->_etraps.resize(first);
    _stack.resize((size_t)size);
    for (SQInteger k = 0; k < size; k++)
        _stack[(size_t)k] = std::move(v->_stack[(size_t)(base + k)]);
    _ip = ip;
    _state = eSuspended;
    v->_callsstack.pop_back();
}

void sq_capturegenerator(SQVM* v, SQObjectPtr& dest, SQInteger base) {
    SQGenerator* g = new SQGenerator(v->_ss, v->_callsstack.back().Callee());
    dest = SQObjectPtr(OT_GENERATOR, g);
    g->Capture(v, base, _closure(g->_func)->proto()->_stacksize);
}

bool SQVM::Resume(SQGenerator* g, SQObjectPtr& dest, bool raiseerror) {
    if (g->_state == SQGenerator::eDead) return Raise("resuming dead generator");
    if (g->_state == SQGenerator::eRunning) return Raise("resuming active generator");
    if (AtLimit((SQInteger)_callsstack.size(), SQ_MAX_CALLS, SQ_HANDLER_CALLS))
        return Raise("stack overflow");
    if (!RoomForFrame(_top + (SQInteger)g->_stack.size())) return Raise("stack overflow");
    SQObjectPtr hold(OT_GENERATOR, g); // the script may drop it while it runs
    // A resume nests a whole interpreter loop in the C stack, as a native calling back into
    // script does: it counts as both against the nesting limit.
    _nnativecalls++;
    bool ok = Execute(hold, 0, 0, dest, raiseerror, kResume);
    _nnativecalls--;
    return ok;
}

bool SQVM::CanSuspend() const {
    // One Execute() level plus the native asking, called from a script frame.
    size_t n = _callsstack.size();
    return !_suspended && !_inerrorhandler && _nnativecalls == _nativebase + 2 && n >= 2 &&
           _callsstack[n - 1]._native && !_callsstack[n - 2]._native &&
           !_callsstack[n - 2]._generator;
}

bool SQVM::WakeUp(const SQObject& val, bool raise, SQObjectPtr& outres) {
    if (!_suspended)
        return Raise("cannot wakeup a %s thread", _callsstack.empty() ? "idle" : "running");
    SQObjectPtr v = val;
    return Execute(v, 0, 0, outres, _susp.raiseerror, raise ? kWakeUpThrow : kWakeUp);
}
