// State shared by a VM and all its threads: interned strings, the collector's list of
// objects, the registry and const tables and the default delegates of the built-in types.
#pragma once

#include "object.h"

#include <atomic>
#include <string>
#include <vector>

struct SQSharedState {
    SQSharedState();
    ~SQSharedState();

    SQString* String(const char* s, SQInteger len = -1) {
        return _stringtable.Add(s, len < 0 ? (SQInteger)strlen(s) : len);
    }
    SQObjectPtr StringObj(const char* s, SQInteger len = -1) {
        return SQObjectPtr(OT_STRING, String(s, len));
    }

    void Link(SQCollectable* o);
    void Unlink(SQCollectable* o);
    // Frees an object whose count reached zero. Frees cascade through a queue instead of
    // recursion so that long chains of objects cannot exhaust the C stack.
    void Free(SQCollectable* o);
    // Frees unreachable cycles and returns how many objects went. With `resurrected`, keeps
    // them instead and returns them there as an array (left null when there are none).
    SQInteger CollectGarbage(SQObjectPtr* resurrected = nullptr);
    // Lets go of everything the state itself holds (registry, const table, default
    // delegates, cached names); first step of FreeAll().
    void ReleaseRoots();
    // Tears down every remaining object, cycles and host-held references included.
    void FreeAll();

    // Before the string table, which charges it until the table goes.
    SQMemoryBudget _memory;
    SQStringTable _stringtable;
    SQCollectable* _gcchain = nullptr;
    std::vector<SQCollectable*> _pendingfree;
    bool _freeing = false;

    SQObjectPtr _registry;
    SQObjectPtr _consts;
    SQObjectPtr _table_default_delegate;
    SQObjectPtr _array_default_delegate;
    SQObjectPtr _string_default_delegate;
    SQObjectPtr _number_default_delegate;
    SQObjectPtr _closure_default_delegate;
    SQObjectPtr _generator_default_delegate;
    SQObjectPtr _thread_default_delegate;
    SQObjectPtr _class_default_delegate;
    SQObjectPtr _instance_default_delegate;
    SQObjectPtr _weakref_default_delegate;

    // Frequently used names.
    SQObjectPtr _constructoridx;
    SQObjectPtr _thisstr;
    SQObjectPtr _vargvstr;
    SQObjectPtr _mainstr;
    // The error of an allocation that failed, made beforehand: raising it takes no memory.
    SQObjectPtr _outofmemory;

    SQPRINTFUNCTION _printfunc = nullptr;
    SQPRINTFUNCTION _errorfunc = nullptr;
    SQCOMPILERERROR _compilererrorhandler = nullptr;
    // Scripts compiled while it is set tell a debug hook about each line they run.
    bool _debuginfo = false;
    bool _notifyallexceptions = false;

    // Backward jumps and calls are the check points a running script cannot avoid for long.
    // Each makes one load, of _attention; only when it is set does the script look at the
    // budget, the host's stop check and the stop request. Set from other threads too.
    std::atomic<bool> _attention{false};
    // Instruction budget (fuzzing and untrusted code): check points left.
    bool _budgetenabled = false;
    uint64_t _budget = 0;
    // Sticky until withdrawn: a try/catch in a loop must not outlast it.
    std::atomic<const char*> _stopreason{nullptr};
    std::atomic<bool> _stopcheckdue{false};
    SQSTOPCHECK _stopcheck = nullptr;

    std::vector<char> _scratchpad;

    // One spare slot array per power-of-two size, all slots empty. Tables that grow, get
    // cleared or die in a loop would otherwise hand the same large blocks back and forth to
    // the allocator, which returns them to the system and page-faults them in again.
    static constexpr int kNodeCacheSizes = 21;
    void* _nodecache[kNodeCacheSizes] = {};
};

// Frees the spare slot arrays (table.cpp).
void sq_free_node_cache(SQSharedState* ss);

// Default delegates are filled by the base library.
void sq_init_default_delegates(SQSharedState* ss);
// Generator, thread and weak reference delegates, and weakref() for every object kind.
void sq_init_coroutine_delegates(SQVM* v);
// newthread() and suspend().
void sq_register_coroutine_lib(SQVM* v);
// Class and instance delegates (class_lib.cpp), called by the above.
void sq_init_class_delegates(struct SQVM* v);
